package com.kestor.zerod25od.server;

import java.io.ByteArrayOutputStream;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.interfaces.RSAPrivateCrtKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.RSAPrivateCrtKeySpec;
import java.util.Arrays;
import java.util.Base64;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import javax.crypto.Cipher;
import javax.crypto.SecretKeyFactory;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.PBEKeySpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * RSA private keys from PEM with the JDK alone: PKCS #1 ("RSA PRIVATE KEY", also encrypted the
 * OpenSSL way with Proc-Type and DEK-Info) and PKCS #8 ("PRIVATE KEY", "ENCRYPTED PRIVATE KEY"
 * with PBES2 and PBKDF2).
 */
final class PemKeys {
  private PemKeys() {}

  private static final String PBES2 = "1.2.840.113549.1.5.13";
  private static final String PBKDF2 = "1.2.840.113549.1.5.12";
  private static final Map<String, String> PRFS = Map.of(
      "1.2.840.113549.2.7", "PBKDF2WithHmacSHA1",
      "1.2.840.113549.2.9", "PBKDF2WithHmacSHA256",
      "1.2.840.113549.2.10", "PBKDF2WithHmacSHA384",
      "1.2.840.113549.2.11", "PBKDF2WithHmacSHA512");
  // Cipher OID or DEK-Info name: JCE transformation, key bytes.
  private static final Map<String, Object[]> CIPHERS = new HashMap<>();

  static {
    CIPHERS.put("2.16.840.1.101.3.4.1.2", new Object[] {"AES/CBC/PKCS5Padding", 16});
    CIPHERS.put("2.16.840.1.101.3.4.1.22", new Object[] {"AES/CBC/PKCS5Padding", 24});
    CIPHERS.put("2.16.840.1.101.3.4.1.42", new Object[] {"AES/CBC/PKCS5Padding", 32});
    CIPHERS.put("1.2.840.113549.3.7", new Object[] {"DESede/CBC/PKCS5Padding", 24});
    CIPHERS.put("AES-128-CBC", new Object[] {"AES/CBC/PKCS5Padding", 16});
    CIPHERS.put("AES-192-CBC", new Object[] {"AES/CBC/PKCS5Padding", 24});
    CIPHERS.put("AES-256-CBC", new Object[] {"AES/CBC/PKCS5Padding", 32});
    CIPHERS.put("DES-EDE3-CBC", new Object[] {"DESede/CBC/PKCS5Padding", 24});
  }

  static RSAPrivateCrtKey read(String pem, char[] passphrase) throws GeneralSecurityException {
    int begin = pem.indexOf("-----BEGIN ");
    if (begin < 0) throw new GeneralSecurityException("no PEM block");
    int labelEnd = pem.indexOf("-----", begin + 11);
    if (labelEnd < 0) throw new GeneralSecurityException("no PEM block");
    String label = pem.substring(begin + 11, labelEnd);
    String endLine = "-----END " + label + "-----";
    int end = pem.indexOf(endLine, labelEnd);
    if (end < 0) throw new GeneralSecurityException("the PEM block has no end");
    String body = pem.substring(labelEnd + 5, end);
    Map<String, String> headers = new HashMap<>();
    StringBuilder base64 = new StringBuilder();
    for (String line : body.split("\r?\n")) {
      int colon = line.indexOf(':');
      if (colon > 0) {
        headers.put(line.substring(0, colon).trim(), line.substring(colon + 1).trim());
      } else {
        base64.append(line.trim());
      }
    }
    byte[] der;
    try {
      der = Base64.getDecoder().decode(base64.toString());
    } catch (IllegalArgumentException e) {
      throw new GeneralSecurityException("the PEM block is not Base64");
    }
    try {
      switch (label) {
        case "RSA PRIVATE KEY":
          if (headers.getOrDefault("Proc-Type", "").equals("4,ENCRYPTED")) {
            der = decryptLegacy(der, headers.get("DEK-Info"), passphrase);
          }
          return fromPkcs1(der);
        case "PRIVATE KEY":
          return fromPkcs8(der);
        case "ENCRYPTED PRIVATE KEY":
          return fromPkcs8(decryptPkcs8(der, passphrase));
        default:
          throw new GeneralSecurityException("not a private key: " + label);
      }
    } finally {
      Arrays.fill(der, (byte) 0);
    }
  }

  private static RSAPrivateCrtKey fromPkcs1(byte[] der) throws GeneralSecurityException {
    Der seq = new Der(der).sequence();
    if (!seq.integer().equals(BigInteger.ZERO)) throw new GeneralSecurityException("not a two-prime RSA key");
    BigInteger n = seq.integer(), e = seq.integer(), d = seq.integer(), p = seq.integer(), q = seq.integer();
    BigInteger dp = seq.integer(), dq = seq.integer(), qinv = seq.integer();
    PrivateKey key = KeyFactory.getInstance("RSA")
        .generatePrivate(new RSAPrivateCrtKeySpec(n, e, d, p, q, dp, dq, qinv));
    return (RSAPrivateCrtKey) key;
  }

  private static RSAPrivateCrtKey fromPkcs8(byte[] der) throws GeneralSecurityException {
    PrivateKey key = KeyFactory.getInstance("RSA").generatePrivate(new PKCS8EncodedKeySpec(der));
    if (!(key instanceof RSAPrivateCrtKey)) throw new GeneralSecurityException("not an RSA CRT key");
    return (RSAPrivateCrtKey) key;
  }

  private static byte[] passphraseBytes(char[] passphrase) throws GeneralSecurityException {
    if (passphrase == null) throw new GeneralSecurityException("the key is encrypted: a passphrase is needed");
    return new String(passphrase).getBytes(StandardCharsets.UTF_8);
  }

  // OpenSSL's traditional encryption: key = EVP_BytesToKey(MD5, passphrase, first 8 IV bytes).
  private static byte[] decryptLegacy(byte[] data, String dekInfo, char[] passphrase)
      throws GeneralSecurityException {
    if (dekInfo == null || dekInfo.indexOf(',') < 0) throw new GeneralSecurityException("no DEK-Info");
    String name = dekInfo.substring(0, dekInfo.indexOf(',')).toUpperCase(Locale.ROOT);
    Object[] cipher = CIPHERS.get(name);
    if (cipher == null) throw new GeneralSecurityException("unknown key encryption " + name);
    byte[] iv = hex(dekInfo.substring(dekInfo.indexOf(',') + 1));
    byte[] secret = passphraseBytes(passphrase);
    int keyLength = (Integer) cipher[1];
    ByteArrayOutputStream derived = new ByteArrayOutputStream();
    byte[] previous = new byte[0];
    MessageDigest md5 = MessageDigest.getInstance("MD5");
    while (derived.size() < keyLength) {
      md5.update(previous);
      md5.update(secret);
      md5.update(iv, 0, 8);
      previous = md5.digest();
      derived.writeBytes(previous);
    }
    byte[] key = Arrays.copyOf(derived.toByteArray(), keyLength);
    Arrays.fill(secret, (byte) 0);
    return decrypt((String) cipher[0], key, iv, data);
  }

  private static byte[] decryptPkcs8(byte[] der, char[] passphrase) throws GeneralSecurityException {
    Der info = new Der(der).sequence();
    Der algorithm = info.sequence();
    if (!algorithm.oid().equals(PBES2)) throw new GeneralSecurityException("not PBES2");
    Der params = algorithm.sequence();
    Der kdf = params.sequence();
    if (!kdf.oid().equals(PBKDF2)) throw new GeneralSecurityException("not PBKDF2");
    Der kdfParams = kdf.sequence();
    byte[] salt = kdfParams.octets();
    int iterations = kdfParams.integer().intValueExact();
    String prf = "PBKDF2WithHmacSHA1";
    while (kdfParams.more()) {
      if (kdfParams.peek() == 0x30) {
        String oid = kdfParams.sequence().oid();
        prf = PRFS.get(oid);
        if (prf == null) throw new GeneralSecurityException("unknown PBKDF2 function " + oid);
      } else {
        kdfParams.integer();  // key length, given by the cipher
      }
    }
    Der scheme = params.sequence();
    String cipherOid = scheme.oid();
    Object[] cipher = CIPHERS.get(cipherOid);
    if (cipher == null) throw new GeneralSecurityException("unknown key encryption " + cipherOid);
    byte[] iv = scheme.octets();
    byte[] data = info.octets();
    if (passphrase == null) throw new GeneralSecurityException("the key is encrypted: a passphrase is needed");
    PBEKeySpec derivation = new PBEKeySpec(passphrase, salt, iterations, 8 * (Integer) cipher[1]);
    byte[] key = SecretKeyFactory.getInstance(prf).generateSecret(derivation).getEncoded();
    derivation.clearPassword();
    return decrypt((String) cipher[0], key, iv, data);
  }

  private static byte[] decrypt(String transformation, byte[] key, byte[] iv, byte[] data)
      throws GeneralSecurityException {
    try {
      Cipher cipher = Cipher.getInstance(transformation);
      String algorithm = transformation.substring(0, transformation.indexOf('/'));
      cipher.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, algorithm), new IvParameterSpec(iv));
      return cipher.doFinal(data);
    } catch (GeneralSecurityException e) {
      throw new GeneralSecurityException("the key does not decrypt with this passphrase");
    } finally {
      Arrays.fill(key, (byte) 0);
    }
  }

  private static byte[] hex(String text) throws GeneralSecurityException {
    if (text.length() % 2 != 0) throw new GeneralSecurityException("bad DEK-Info");
    byte[] bytes = new byte[text.length() / 2];
    for (int i = 0; i < bytes.length; i++) {
      int hi = Character.digit(text.charAt(2 * i), 16), lo = Character.digit(text.charAt(2 * i + 1), 16);
      if (hi < 0 || lo < 0) throw new GeneralSecurityException("bad DEK-Info");
      bytes[i] = (byte) (hi << 4 | lo);
    }
    return bytes;
  }

  /** A DER reader over one level of a structure. */
  private static final class Der {
    private final byte[] bytes;
    private int pos;
    private final int end;

    Der(byte[] bytes) {
      this(bytes, 0, bytes.length);
    }

    private Der(byte[] bytes, int start, int end) {
      this.bytes = bytes;
      this.pos = start;
      this.end = end;
    }

    boolean more() {
      return pos < end;
    }

    int peek() throws GeneralSecurityException {
      if (pos >= end) throw new GeneralSecurityException("truncated DER");
      return bytes[pos] & 0xFF;
    }

    // The content of the next element, which must have this tag: {start, end}.
    private int[] element(int tag) throws GeneralSecurityException {
      if (peek() != tag) throw new GeneralSecurityException("unexpected DER tag");
      pos++;
      if (pos >= end) throw new GeneralSecurityException("truncated DER");
      int length = bytes[pos++] & 0xFF;
      if (length >= 0x80) {
        int count = length & 0x7F;
        if (count == 0 || count > 3) throw new GeneralSecurityException("bad DER length");
        length = 0;
        for (int i = 0; i < count; i++) {
          if (pos >= end) throw new GeneralSecurityException("truncated DER");
          length = length << 8 | (bytes[pos++] & 0xFF);
        }
      }
      if (length > end - pos) throw new GeneralSecurityException("truncated DER");
      int[] span = {pos, pos + length};
      pos += length;
      return span;
    }

    Der sequence() throws GeneralSecurityException {
      int[] span = element(0x30);
      return new Der(bytes, span[0], span[1]);
    }

    BigInteger integer() throws GeneralSecurityException {
      int[] span = element(0x02);
      if (span[0] == span[1]) throw new GeneralSecurityException("empty DER integer");
      return new BigInteger(Arrays.copyOfRange(bytes, span[0], span[1]));
    }

    byte[] octets() throws GeneralSecurityException {
      int[] span = element(0x04);
      return Arrays.copyOfRange(bytes, span[0], span[1]);
    }

    String oid() throws GeneralSecurityException {
      int[] span = element(0x06);
      if (span[0] == span[1]) throw new GeneralSecurityException("empty DER object identifier");
      StringBuilder text = new StringBuilder();
      long value = 0;
      boolean first = true;
      for (int i = span[0]; i < span[1]; i++) {
        value = value << 7 | (bytes[i] & 0x7F);
        if ((bytes[i] & 0x80) == 0) {
          if (first) {
            long top = Math.min(value / 40, 2);
            text.append(top).append('.').append(value - 40 * top);
            first = false;
          } else {
            text.append('.').append(value);
          }
          value = 0;
        }
      }
      return text.toString();
    }
  }
}
