package zerod25od.server;

import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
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
 * plug-in's own encryption code). Run: java -cp CLASSES zerod25od.server.Zerod25odTest VECTORS.json
 */
public final class Zerod25odTest {
  private static Map<String, Object> vectors;
  private static final Map<String, Zerod25od.ServerKey> keys = new LinkedHashMap<>();
  private static int failures;

  public static void main(String[] args) throws Exception {
    vectors = map(new Json(Files.readString(Path.of(args[0]))).value());
    for (Map.Entry<String, Object> entry : map(vectors.get("keys")).entrySet()) {
      keys.put(entry.getKey(), Zerod25od.loadPrivateKey((String) map(entry.getValue()).get("pkcs8")));
    }
    run("every text decrypts to the bytes that were typed", Zerod25odTest::everyTextDecrypts);
    run("every refused input gives the one error", Zerod25odTest::everyRefusedInputGivesTheOneError);
    run("keys load as PKCS #1 and PKCS #8, plain and encrypted", Zerod25odTest::keysLoadInEveryForm);
    run("the page parameters are those the vectors were made with", Zerod25odTest::pageParameters);
    run("a refused Tovel block is decoded into a synthetic message", Zerod25odTest::syntheticMessage);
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
          } catch (GeneralSecurityException expected) {
            // refused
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

  /** Just enough JSON for the vector file: objects, arrays, strings, integers. */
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
      int start = pos;
      while (pos < text.length() && "-0123456789".indexOf(text.charAt(pos)) >= 0) pos++;
      return Long.parseLong(text.substring(start, pos));
    }

    private void skip() {
      while (pos < text.length() && Character.isWhitespace(text.charAt(pos))) pos++;
    }
  }
}
