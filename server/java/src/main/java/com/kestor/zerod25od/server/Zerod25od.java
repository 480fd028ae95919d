package com.kestor.zerod25od.server;

import java.io.ByteArrayOutputStream;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.interfaces.RSAPrivateCrtKey;
import java.security.interfaces.RSAPublicKey;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import javax.crypto.Cipher;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;

/**
 * Server side of the zerod25od plug-in's GetText4: decrypts the E2E parts and Tovel texts that a
 * page posts, and gives the page parameters of a key. The JDK's own crypto only.
 *
 * <pre>
 *   ServerKey key = Zerod25od.loadPrivateKey(Files.readString(path), passphrase);
 *   PageParameters params = Zerod25od.pageParameters(key);
 *   byte[] password = Zerod25od.decryptE2E(key, part1, part2);
 *   byte[] card = Zerod25od.decryptTovel(key, text);
 * </pre>
 *
 * <p>Every input that is not the plug-in's output throws {@link DecryptException}, whose message
 * is only "the text does not decrypt". A text longer than the plug-in makes for a typed text of
 * maxTextBytes (an argument of both calls; 64 KiB, the plug-in's own limit, by default) is
 * refused before any RSA work. A key that does not load throws {@link KeyException}.
 */
public final class Zerod25od {
  private Zerod25od() {}

  static final int E2E_FIRST_PART = 12;  // bytes of the text in the first E2E part
  static final int TOVEL_SLICE = 117;    // Base64 characters per Tovel slice
  /** The longest typed text the plug-in encrypts, in bytes: the default of maxTextBytes. */
  public static final int MAX_TEXT_BYTES = 65536;

  /** An RSA private key prepared for the two schemes. Immutable; usable from any thread. */
  public static final class ServerKey {
    final RSAPrivateCrtKey key;
    final BigInteger n;
    final BigInteger e;
    final int k;         // modulus bytes
    final int digits;    // 16-bit digits of the modulus
    final int e2eChunk;  // text bytes per E2E block
    final int maxDecimal;
    final int maxHex;
    private final byte[] rejectionKey;  // SHA-256 of the private exponent in k bytes

    public ServerKey(RSAPrivateCrtKey key) throws KeyException {
      this.key = key;
      this.n = key.getModulus();
      this.e = key.getPublicExponent();
      this.k = (n.bitLength() + 7) / 8;
      this.digits = (k + 1) / 2;
      this.e2eChunk = 2 * (digits - 1);
      this.maxDecimal = n.toString().length();
      this.maxHex = 4 * digits;
      byte[] d = bytes(key.getPrivateExponent(), k);
      try {
        this.rejectionKey = MessageDigest.getInstance("SHA-256").digest(d);
      } catch (GeneralSecurityException e) {
        throw new IllegalStateException("the JDK has no SHA-256", e);
      } finally {
        Arrays.fill(d, (byte) 0);
      }
    }

    /** c^d mod n as k big-endian bytes (the JDK's RSA: CRT with blinding). */
    byte[] raw(BigInteger c) {
      byte[] out;
      try {
        Cipher cipher = Cipher.getInstance("RSA/ECB/NoPadding");
        cipher.init(Cipher.DECRYPT_MODE, key);
        out = cipher.doFinal(bytes(c, k));
      } catch (GeneralSecurityException e) {
        // Every number given is below the modulus: the JDK's RSA does not refuse it.
        throw new IllegalStateException("the JDK's RSA failed", e);
      }
      if (out.length == k) return out;
      byte[] padded = new byte[k];
      System.arraycopy(out, 0, padded, k - out.length, out.length);
      Arrays.fill(out, (byte) 0);
      return padded;
    }

    byte[] rejectionKey() {
      return rejectionKey;
    }
  }

  /** PEM in PKCS #1 or PKCS #8, encrypted with the passphrase (null for none) or not. */
  public static ServerKey loadPrivateKey(String pem, char[] passphrase) throws KeyException {
    RSAPrivateCrtKey key;
    try {
      key = PemKeys.read(pem, passphrase);
    } catch (GeneralSecurityException | RuntimeException e) {
      throw new KeyException(e.getMessage() == null ? "not a valid key" : e.getMessage(), e);
    }
    return new ServerKey(key);
  }

  public static ServerKey loadPrivateKey(String pem) throws KeyException {
    return loadPrivateKey(pem, null);
  }

  /** What the page sets with SetParam for this key. */
  public static PageParameters pageParameters(ServerKey key) {
    return pageParameters(key.e, key.n);
  }

  public static PageParameters pageParameters(RSAPublicKey key) {
    return pageParameters(key.getPublicExponent(), key.getModulus());
  }

  private static PageParameters pageParameters(BigInteger e, BigInteger n) {
    int k = (n.bitLength() + 7) / 8;
    return new PageParameters(e.toString(16), n.toString(16), 2 * ((k + 1) / 2) + 2);
  }

  // --- Blocks ------------------------------------------------------------------------------

  static byte[] bytes(BigInteger x, int length) {
    byte[] raw = x.toByteArray();
    byte[] out = new byte[length];
    int skip = raw.length > length ? raw.length - length : 0;
    System.arraycopy(raw, skip, out, length - (raw.length - skip), raw.length - skip);
    return out;
  }

  // The argument maxTextBytes: from 1 to the plug-in's own limit.
  private static int maxTextBytes(int value) {
    if (value < 1 || value > MAX_TEXT_BYTES) {
      throw new IllegalArgumentException("maxTextBytes must be from 1 to " + MAX_TEXT_BYTES);
    }
    return value;
  }

  // Blocks of an E2E part whose selection holds n bytes: a marker before every chunk-th byte and
  // at most one after the last, in blocks of chunk bytes.
  static int e2eBlocks(int n, int chunk) {
    return (n + n / chunk + 1 + chunk - 1) / chunk;
  }

  // Blocks of a Tovel text of n bytes: its Base64 text in slices of 117 characters, each slice
  // in blocks of at most maxData bytes.
  static int tovelBlocks(int n, int maxData) {
    int base64 = 4 * ((n + 2) / 3);
    int perSlice = (TOVEL_SLICE + maxData - 1) / maxData;
    return base64 / TOVEL_SLICE * perSlice + (base64 % TOVEL_SLICE + maxData - 1) / maxData;
  }

  // Numbers separated by single spaces, in the plug-in's form, each below the modulus; at most
  // maxBlocks of them, which is checked before a number is read.
  static List<BigInteger> parseBlocks(ServerKey key, String text, boolean decimal, int maxBlocks)
      throws DecryptException {
    int limit = decimal ? key.maxDecimal : key.maxHex;
    if (text == null || text.isEmpty() || text.length() > (long) maxBlocks * (limit + 1) - 1) {
      throw new DecryptException();
    }
    String[] numbers = text.split(" ", -1);
    if (numbers.length > maxBlocks) throw new DecryptException();
    List<BigInteger> blocks = new ArrayList<>();
    for (String number : numbers) {
      if (number.isEmpty() || number.length() > limit) throw new DecryptException();
      for (int i = 0; i < number.length(); i++) {
        char c = number.charAt(i);
        boolean fits = decimal ? (c >= '0' && c <= '9' && !(i == 0 && c == '0'))
                               : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!fits) throw new DecryptException();
      }
      BigInteger value = new BigInteger(number, decimal ? 10 : 16);
      if (value.compareTo(key.n) >= 0) throw new DecryptException();
      blocks.add(value);
    }
    return blocks;
  }

  // --- E2E ---------------------------------------------------------------------------------

  // The selection one E2E part carries, or null when it is not a marked selection.
  static byte[] e2ePart(ServerKey key, List<BigInteger> blocks) {
    int chunk = key.e2eChunk;
    byte[] stream = new byte[blocks.size() * chunk];
    boolean ok = true;
    for (int b = 0; b < blocks.size(); b++) {
      byte[] raw = key.raw(blocks.get(b));  // big-endian: the block's bytes reversed
      for (int j = 0; j < raw.length - chunk; j++) ok &= raw[j] == 0;
      for (int j = 0; j < chunk; j++) stream[b * chunk + j] = raw[raw.length - 1 - j];
      Arrays.fill(raw, (byte) 0);
    }
    int length = stream.length;
    while (length > 0 && stream[length - 1] == 0) length--;
    // The zero fill never spans a whole block.
    ok &= (length + chunk - 1) / chunk == blocks.size();
    // n selected bytes are marked to n + n / chunk bytes, plus an end marker unless n + 1 is a
    // multiple of chunk; a final 0x01 is read as the end marker.
    byte[] text = null;
    for (int n = Math.max(0, length - (length + chunk - 1) / chunk - 1); ok && text == null && n <= length; n++) {
      boolean endMark = (n + 1) % chunk != 0;
      if (n + n / chunk + (endMark ? 1 : 0) != length) continue;
      if (endMark && stream[length - 1] != 1) continue;
      byte[] out = new byte[n];
      int p = 0;
      boolean fits = true;
      for (int i = 1; i <= n; i++) {
        if (i % chunk == 0) fits &= stream[p++] == 1;
        out[i - 1] = stream[p++];
      }
      if (fits && n > 0) text = out;
      else Arrays.fill(out, (byte) 0);
    }
    Arrays.fill(stream, (byte) 0);
    return ok ? text : null;
  }

  /**
   * The text of the two parts GetText4 gave for order 1 and order 2. A text of up to 12 bytes
   * gives two equal parts; so does a 24-byte text whose halves are equal, which comes back as its
   * first 12 bytes (the server cannot tell them apart).
   */
  public static byte[] decryptE2E(ServerKey key, String part1, String part2) throws DecryptException {
    return decryptE2E(key, part1, part2, MAX_TEXT_BYTES);
  }

  /** As {@link #decryptE2E(ServerKey, String, String)}, for typed texts of at most maxTextBytes. */
  public static byte[] decryptE2E(ServerKey key, String part1, String part2, int maxTextBytes)
      throws DecryptException {
    int maxText = maxTextBytes(maxTextBytes);
    int firstBytes = Math.min(E2E_FIRST_PART, maxText);
    List<BigInteger> blocks1 = parseBlocks(key, part1, true, e2eBlocks(firstBytes, key.e2eChunk));
    List<BigInteger> blocks2 = parseBlocks(key, part2, true,
        e2eBlocks(Math.max(maxText - E2E_FIRST_PART, firstBytes), key.e2eChunk));
    boolean same = part1.equals(part2);
    byte[] first = e2ePart(key, blocks1);
    byte[] rest = same ? first : e2ePart(key, blocks2);
    if (first == null || rest == null) throw new DecryptException();
    if (same) {
      if (first.length > firstBytes) throw new DecryptException();
      return first;
    }
    if (first.length != E2E_FIRST_PART || first.length + rest.length > maxText) {
      Arrays.fill(first, (byte) 0);
      Arrays.fill(rest, (byte) 0);
      throw new DecryptException();
    }
    byte[] text = Arrays.copyOf(first, first.length + rest.length);
    System.arraycopy(rest, 0, text, first.length, rest.length);
    Arrays.fill(first, (byte) 0);
    Arrays.fill(rest, (byte) 0);
    return text;
  }

  // --- Tovel: PKCS #1 v1.5 with implicit rejection -----------------------------------------

  private static Mac hmac(byte[] secret) {
    try {
      Mac mac = Mac.getInstance("HmacSHA256");
      mac.init(new SecretKeySpec(secret, "HmacSHA256"));
      return mac;
    } catch (GeneralSecurityException e) {
      throw new IllegalStateException("the JDK has no HMAC-SHA-256", e);
    }
  }

  // The PRF of the implicit rejection: HMAC-SHA-256 blocks over (counter, label, bit length).
  private static byte[] prf(byte[] kdk, String label, int size) {
    Mac mac = hmac(kdk);
    byte[] out = new byte[size];
    for (int pos = 0, i = 0; pos < size; pos += 32, i++) {
      mac.update(new byte[] {(byte) (i >> 8), (byte) i});
      mac.update(label.getBytes(StandardCharsets.US_ASCII));
      mac.update(new byte[] {(byte) (size * 8 >> 8), (byte) (size * 8)});
      byte[] block = mac.doFinal();
      System.arraycopy(block, 0, out, pos, Math.min(32, size - pos));
    }
    return out;
  }

  /** A decoded PKCS #1 v1.5 block: good is 1 for a valid one, else message is synthetic. */
  record Decoded(int good, byte[] message) {}

  /**
   * RSAES-PKCS1-v1_5 decoding of em (k bytes) without a branch on the padding: a block that is
   * not valid gives a synthetic message derived from the key and the ciphertext, as OpenSSL 3.2
   * does.
   */
  static Decoded pkcs1Decode(ServerKey key, byte[] em, byte[] ciphertext) {
    int k = em.length;
    byte[] kdk = hmac(key.rejectionKey()).doFinal(ciphertext);
    byte[] synthetic = prf(kdk, "message", k);
    byte[] candidates = prf(kdk, "length", 256);
    int maxSep = k - 2 - 8;
    int mask = maxSep;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    int syntheticLength = 0;
    for (int i = 0; i < 256; i += 2) {
      int candidate = ((candidates[i] & 0xFF) << 8 | (candidates[i + 1] & 0xFF)) & mask;
      int lt = (candidate - maxSep) >>> 31;
      syntheticLength = (syntheticLength & (lt - 1)) | (candidate & -lt);
    }
    int good = (((em[0] & 0xFF) - 1) >>> 31) & ((((em[1] & 0xFF) ^ 2) - 1) >>> 31);
    int found = 0;
    int zeroIndex = 0;
    for (int i = 2; i < k; i++) {
      int isZero = ((em[i] & 0xFF) - 1) >>> 31;
      int take = isZero & (found ^ 1);
      zeroIndex = (zeroIndex & (take - 1)) | (i & -take);
      found |= isZero;
    }
    good &= found & ((9 - zeroIndex) >>> 31);  // at least 8 bytes of padding
    int start = ((zeroIndex + 1) & -good) | ((k - syntheticLength) & (good - 1));
    byte[] chosen = new byte[k];
    for (int i = 0; i < k; i++) chosen[i] = (byte) ((em[i] & -good) | (synthetic[i] & (good - 1)));
    byte[] message = Arrays.copyOfRange(chosen, start, k);
    Arrays.fill(chosen, (byte) 0);
    Arrays.fill(synthetic, (byte) 0);
    return new Decoded(good, message);
  }

  // Lengths of the blocks the plug-in makes for a Base64 text of total characters.
  static List<Integer> tovelPieces(int total, int maxData) {
    List<Integer> pieces = new ArrayList<>();
    for (int start = 0; start < total; start += TOVEL_SLICE) {
      int slice = Math.min(TOVEL_SLICE, total - start);
      for (int p = 0; p < slice; p += maxData) pieces.add(Math.min(maxData, slice - p));
    }
    return pieces;
  }

  // Strict RFC 4648 Base64 in the plug-in's own form, or null.
  static byte[] base64Decode(byte[] text) {
    if (text.length == 0 || text.length % 4 != 0) return null;
    byte[] decoded;
    try {
      decoded = Base64.getDecoder().decode(text);
    } catch (IllegalArgumentException e) {
      return null;
    }
    // Canonical: encoding again gives the same text (no stray bits in the last character).
    byte[] again = Base64.getEncoder().encode(decoded);
    if (MessageDigest.isEqual(again, text)) return decoded;
    Arrays.fill(decoded, (byte) 0);
    return null;
  }

  /** The text of a Tovel field: PKCS #1 v1.5 blocks holding slices of its Base64 text. */
  public static byte[] decryptTovel(ServerKey key, String text) throws DecryptException {
    return decryptTovel(key, text, MAX_TEXT_BYTES);
  }

  /** As {@link #decryptTovel(ServerKey, String)}, for typed texts of at most maxTextBytes. */
  public static byte[] decryptTovel(ServerKey key, String text, int maxTextBytes) throws DecryptException {
    int maxText = maxTextBytes(maxTextBytes);
    List<BigInteger> blocks = parseBlocks(key, text, false, tovelBlocks(maxText, key.k - 11));
    int good = 1;
    List<Integer> lengths = new ArrayList<>();
    ByteArrayOutputStream base64 = new ByteArrayOutputStream();
    for (BigInteger c : blocks) {
      byte[] em = key.raw(c);
      Decoded decoded = pkcs1Decode(key, em, bytes(c, key.k));
      Arrays.fill(em, (byte) 0);
      good &= decoded.good();
      lengths.add(decoded.message().length);
      base64.writeBytes(decoded.message());
      Arrays.fill(decoded.message(), (byte) 0);
    }
    // Every check is made before the one answer, so that no check is told apart from another.
    int total = lengths.stream().mapToInt(Integer::intValue).sum();
    boolean shaped = tovelPieces(total, key.k - 11).equals(lengths);
    byte[] joined = base64.toByteArray();
    byte[] decoded = base64Decode(joined);
    Arrays.fill(joined, (byte) 0);
    if (!(good == 1 && shaped && decoded != null && decoded.length <= maxText)) {
      if (decoded != null) Arrays.fill(decoded, (byte) 0);
      throw new DecryptException();
    }
    return decoded;
  }
}
