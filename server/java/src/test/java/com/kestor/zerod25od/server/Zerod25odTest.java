package com.kestor.zerod25od.server;

import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyFactory;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.RSAPublicKeySpec;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The kit against the shared vectors (server/vectors.json, made by zerod25od-e2e vectors with the
 * plug-in's own encryption code), and its PKCS #1 v1.5 decoding against Wycheproof's cases and
 * what OpenSSL's implicit rejection answers for them (openssl_outputs.json in WYCHEPROOF).
 * Run: java -cp CLASSES com.kestor.zerod25od.server.Zerod25odTest VECTORS.json WYCHEPROOF
 */
public final class Zerod25odTest {
  private static Map<String, Object> vectors;
  private static Path wycheproof;
  private static final Map<String, Zerod25od.ServerKey> keys = new LinkedHashMap<>();
  private static int failures;

  public static void main(String[] args) throws Exception {
    vectors = map(new Json(Files.readString(Path.of(args[0]))).value());
    wycheproof = Path.of(args[1]);
    for (Map.Entry<String, Object> entry : map(vectors.get("keys")).entrySet()) {
      keys.put(entry.getKey(), Zerod25od.loadPrivateKey((String) map(entry.getValue()).get("pkcs8")));
    }
    run("every text decrypts to the bytes that were typed", Zerod25odTest::everyTextDecrypts);
    run("every refused input gives the one error", Zerod25odTest::everyRefusedInputGivesTheOneError);
    run("posts beyond the text limit are refused", Zerod25odTest::postsBeyondTheLimit);
    run("keys load as PKCS #1 and PKCS #8, plain and encrypted", Zerod25odTest::keysLoadInEveryForm);
    run("the page parameters are those the vectors were made with", Zerod25odTest::pageParameters);
    run("a refused Tovel block is decoded into a synthetic message", Zerod25odTest::syntheticMessage);
    run("Wycheproof's cases as OpenSSL answers them", Zerod25odTest::wycheproofCases);
    System.out.println(failures == 0 ? "all passed" : failures + " failed");
    System.exit(failures == 0 ? 0 : 1);
  }

  interface Check {
    void run() throws Exception;
  }

  private static void run(String name, Check check) {
    try {
      check.run();
      System.out.println("ok   " + name);
    } catch (Throwable t) {
      failures++;
      System.out.println("FAIL " + name + ": " + t);
      t.printStackTrace(System.out);
    }
  }

  private static void expect(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  @SuppressWarnings("unchecked")
  private static Map<String, Object> map(Object o) {
    return (Map<String, Object>) o;
  }

  @SuppressWarnings("unchecked")
  private static List<Object> list(Object o) {
    return (List<Object>) o;
  }

  private static String hex(byte[] bytes) {
    return HexFormat.of().formatHex(bytes);
  }

  private static void everyTextDecrypts() throws Exception {
    for (Object o : list(vectors.get("texts"))) {
      Map<String, Object> v = map(o);
      Zerod25od.ServerKey key = keys.get(v.get("key"));
      List<Object> parts = list(v.get("e2e"));
      String where = v.get("key") + " " + v.get("name");
      expect(hex(Zerod25od.decryptE2E(key, (String) parts.get(0), (String) parts.get(1))).equals(v.get("e2e_text_hex")),
          "E2E " + where);
      expect(hex(Zerod25od.decryptTovel(key, (String) v.get("tovel"))).equals(v.get("text_hex")), "Tovel " + where);
    }
  }

  private static void expectRefused(Check call, String where) throws Exception {
    try {
      call.run();
    } catch (DecryptException e) {
      expect(e.getMessage().equals("the text does not decrypt"), where + ": " + e.getMessage());
      return;
    }
    throw new AssertionError("accepted: " + where);
  }

  private static void everyRefusedInputGivesTheOneError() throws Exception {
    for (Object o : list(vectors.get("refused"))) {
      Map<String, Object> v = map(o);
      Zerod25od.ServerKey key = keys.get(v.get("key"));
      String where = v.get("key") + " " + v.get("scheme") + ": " + v.get("name");
      if (v.get("scheme").equals("e2e")) {
        List<Object> parts = list(v.get("e2e"));
        expectRefused(() -> Zerod25od.decryptE2E(key, (String) parts.get(0), (String) parts.get(1)), where);
      } else {
        expectRefused(() -> Zerod25od.decryptTovel(key, (String) v.get("tovel")), where);
      }
    }
    Zerod25od.ServerKey key = keys.get("rsa1024");
    for (String bad : new String[] {null, "", "1".repeat((1 << 20) + 1), "\u0661"}) {
      expectRefused(() -> Zerod25od.decryptTovel(key, bad), "Tovel of a bad string");
      expectRefused(() -> Zerod25od.decryptE2E(key, bad, bad), "E2E of a bad string");
    }
  }

  // A post longer than the plug-in makes for a text of the limit is refused before any RSA work;
  // a text at the limit decrypts, and a lower limit refuses it.
  private static void postsBeyondTheLimit() throws Exception {
    for (Object o : list(vectors.get("texts"))) {
      Map<String, Object> v = map(o);
      if (!v.get("name").equals("300 bytes")) continue;
      Zerod25od.ServerKey key = keys.get(v.get("key"));
      List<Object> parts = list(v.get("e2e"));
      String part1 = (String) parts.get(0), part2 = (String) parts.get(1), tovel = (String) v.get("tovel");
      String where = (String) v.get("key");
      expect(hex(Zerod25od.decryptTovel(key, tovel, 300)).equals(v.get("text_hex")), "Tovel at the limit " + where);
      expect(hex(Zerod25od.decryptE2E(key, part1, part2, 300)).equals(v.get("text_hex")), "E2E at the limit " + where);
      expectRefused(() -> Zerod25od.decryptTovel(key, tovel, 299), "Tovel beyond a limit " + where);
      expectRefused(() -> Zerod25od.decryptE2E(key, part1, part2, 299), "E2E beyond a limit " + where);
      // One block more than a text of the limit has (a valid block repeated) is refused while
      // the numbers are read, before any of them is decrypted; so is a 1 Mi-character post.
      int blocks = Zerod25od.tovelBlocks(Zerod25od.MAX_TEXT_BYTES, key.k - 11);
      String block = tovel.split(" ")[0];
      String tooMany = String.join(" ", java.util.Collections.nCopies(blocks + 1, block));
      String atLimit = String.join(" ", java.util.Collections.nCopies(blocks, block));
      expect(Zerod25od.parseBlocks(key, atLimit, false, blocks).size() == blocks, "blocks of a text at the limit");
      expectRefused(() -> Zerod25od.parseBlocks(key, tooMany, false, blocks), "Tovel of too many blocks " + where);
      expectRefused(() -> Zerod25od.decryptTovel(key, tooMany), "Tovel of too many blocks " + where);
      String huge = (block + " ").repeat((1 << 20) / (block.length() + 1));
      expectRefused(() -> Zerod25od.parseBlocks(key, huge.trim(), false, blocks), "a 1 Mi-character post " + where);
      String firstBlock = part1.split(" ")[0];
      int firstBlocks = Zerod25od.e2eBlocks(12, key.e2eChunk);
      expect(firstBlocks == 1, "a first part is one block");
      expectRefused(() -> Zerod25od.parseBlocks(key, firstBlock + " " + firstBlock, true, firstBlocks),
          "a first part of two blocks " + where);
      expectRefused(() -> Zerod25od.decryptE2E(key, firstBlock + " " + firstBlock, part2), "a first part of two blocks " + where);
    }
    for (int bad : new int[] {0, -1, Zerod25od.MAX_TEXT_BYTES + 1}) {
      try {
        Zerod25od.decryptTovel(keys.get("rsa1024"), "1", bad);
        throw new AssertionError("maxTextBytes " + bad + " taken");
      } catch (IllegalArgumentException expected) {
        // a programming error, not a page's
      }
    }
  }

  private static void keysLoadInEveryForm() throws Exception {
    char[] passphrase = ((String) vectors.get("passphrase")).toCharArray();
    for (Map.Entry<String, Object> entry : map(vectors.get("keys")).entrySet()) {
      Map<String, Object> k = map(entry.getValue());
      Map<String, Object> v = null;
      for (Object o : list(vectors.get("texts"))) {
        if (map(o).get("key").equals(entry.getKey())) {
          v = map(o);
          break;
        }
      }
      for (String form : new String[] {"pkcs1", "pkcs8", "pkcs1_encrypted", "pkcs8_encrypted"}) {
        Zerod25od.ServerKey key =
            Zerod25od.loadPrivateKey((String) k.get(form), form.endsWith("_encrypted") ? passphrase : null);
        expect(hex(Zerod25od.decryptTovel(key, (String) v.get("tovel"))).equals(v.get("text_hex")),
            entry.getKey() + " " + form);
      }
      for (String form : new String[] {"pkcs1_encrypted", "pkcs8_encrypted"}) {
        for (char[] wrong : new char[][] {"wrong passphrase".toCharArray(), null}) {
          try {
            Zerod25od.loadPrivateKey((String) k.get(form), wrong);
            throw new AssertionError(form + " loaded with a wrong passphrase");
          } catch (KeyException expected) {
            // refused, with a reason of its own
            expect(!expected.getMessage().equals("the text does not decrypt"), "a key error of its own");
          }
        }
      }
    }
  }

  private static void pageParameters() throws Exception {
    for (Map.Entry<String, Object> entry : map(vectors.get("keys")).entrySet()) {
      Map<String, Object> page = map(map(entry.getValue()).get("page"));
      PageParameters expected = new PageParameters((String) page.get("e2e_publickey"),
          (String) page.get("e2e_modulus"), ((Number) page.get("e2e_maxdigits")).intValue());
      Zerod25od.ServerKey key = keys.get(entry.getKey());
      expect(Zerod25od.pageParameters(key).equals(expected), entry.getKey());
      RSAPublicKey publicKey = (RSAPublicKey) KeyFactory.getInstance("RSA")
          .generatePublic(new RSAPublicKeySpec(key.n, key.e));
      expect(Zerod25od.pageParameters(publicKey).equals(expected), entry.getKey() + " public");
    }
  }

  private static void syntheticMessage() throws Exception {
    int count = 0;
    for (Object o : list(vectors.get("refused"))) {
      Map<String, Object> v = map(o);
      if (!v.containsKey("synthetic_hex")) continue;
      count++;
      Zerod25od.ServerKey key = keys.get(v.get("key"));
      BigInteger c = new BigInteger((String) v.get("tovel"), 16);
      byte[] ciphertext = Zerod25od.bytes(c, key.k);
      Zerod25od.Decoded decoded = Zerod25od.pkcs1Decode(key, key.raw(c), ciphertext);
      expect(decoded.good() == 0, "a bad block is not good");
      // The message OpenSSL 3.2 derives (from the key and the ciphertext alone).
      expect(hex(decoded.message()).equals(v.get("synthetic_hex")), "synthetic message of " + v.get("key"));
      byte[] other = ciphertext.clone();
      other[other.length - 1] ^= 1;
      expect(!hex(Zerod25od.pkcs1Decode(key, key.raw(c), other).message()).equals(v.get("synthetic_hex")),
          "synthetic message depends on the ciphertext");
    }
    expect(count >= 2, "vectors with synthetic messages");
  }

  // OpenSSL decrypts a case: the kit decodes the same message from the same block (the case's
  // own when valid, the synthetic message of its bad padding otherwise); every invalid case is
  // refused as a Tovel text with the one error.
  private static void wycheproofCases() throws Exception {
    Map<String, Object> files = map(map(new Json(Files.readString(wycheproof.resolve("openssl_outputs.json"))).value())
        .get("files"));
    int cases = 0;
    for (Map.Entry<String, Object> file : files.entrySet()) {
      Map<String, Object> answers = map(file.getValue());
      Map<String, Object> json = map(new Json(Files.readString(wycheproof.resolve(file.getKey()))).value());
      for (Object g : list(json.get("testGroups"))) {
        Zerod25od.ServerKey key = Zerod25od.loadPrivateKey((String) map(g).get("privateKeyPem"));
        for (Object o : list(map(g).get("tests"))) {
          Map<String, Object> t = map(o);
          String where = file.getKey() + " tc" + t.get("tcId") + " (" + t.get("comment") + ")";
          String ct = (String) t.get("ct");
          boolean valid = t.get("result").equals("valid");
          Object expected = answers.get(String.valueOf(t.get("tcId")));
          if (expected != null) {
            BigInteger c = new BigInteger(ct, 16);
            Zerod25od.Decoded decoded = Zerod25od.pkcs1Decode(key, key.raw(c), Zerod25od.bytes(c, key.k));
            expect(hex(decoded.message()).equals(expected), "OpenSSL's message: " + where);
            expect(decoded.good() == (valid ? 1 : 0), "good: " + where);
            if (valid) expect(hex(decoded.message()).equals(t.get("msg")), "the message: " + where);
          }
          if (!valid) expectRefused(() -> Zerod25od.decryptTovel(key, ct), where);
          cases++;
        }
      }
    }
    expect(cases > 0, "Wycheproof cases");
  }

  /** Just enough JSON for the vector files: objects, arrays, strings, integers, literals. */
  static final class Json {
    private final String text;
    private int pos;

    Json(String text) {
      this.text = text;
    }

    Object value() {
      skip();
      char c = text.charAt(pos);
      if (c == '{') {
        Map<String, Object> object = new LinkedHashMap<>();
        pos++;
        skip();
        if (text.charAt(pos) == '}') {
          pos++;
          return object;
        }
        while (true) {
          skip();
          String name = (String) value();
          skip();
          pos++;  // ':'
          object.put(name, value());
          skip();
          if (text.charAt(pos++) == '}') return object;
        }
      }
      if (c == '[') {
        List<Object> array = new ArrayList<>();
        pos++;
        skip();
        if (text.charAt(pos) == ']') {
          pos++;
          return array;
        }
        while (true) {
          array.add(value());
          skip();
          if (text.charAt(pos++) == ']') return array;
        }
      }
      if (c == '"') {
        StringBuilder s = new StringBuilder();
        pos++;
        while (text.charAt(pos) != '"') {
          char ch = text.charAt(pos++);
          if (ch == '\\') {
            char esc = text.charAt(pos++);
            switch (esc) {
              case 'n': s.append('\n'); break;
              case 't': s.append('\t'); break;
              case 'r': s.append('\r'); break;
              case 'u': s.append((char) Integer.parseInt(text.substring(pos, pos + 4), 16)); pos += 4; break;
              default: s.append(esc);
            }
          } else {
            s.append(ch);
          }
        }
        pos++;
        return s.toString();
      }
      for (String literal : new String[] {"null", "true", "false"}) {
        if (text.startsWith(literal, pos)) {
          pos += literal.length();
          return literal.equals("null") ? null : Boolean.valueOf(literal);
        }
      }
      int start = pos;
      while (pos < text.length() && "-0123456789".indexOf(text.charAt(pos)) >= 0) pos++;
      return Long.parseLong(text.substring(start, pos));
    }

    private void skip() {
      while (pos < text.length() && Character.isWhitespace(text.charAt(pos))) pos++;
    }
  }
}
