package com.kestor.zerod25od.server;

/**
 * A private key that does not load: no PEM block, not an RSA key, a wrong or missing
 * passphrase. The server's configuration, never a page's input.
 */
public final class KeyException extends Zerod25odException {
  private static final long serialVersionUID = 1L;

  KeyException(String message) {
    super(message);
  }

  KeyException(String message, Throwable cause) {
    super(message, cause);
  }
}
