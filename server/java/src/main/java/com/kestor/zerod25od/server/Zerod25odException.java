package com.kestor.zerod25od.server;

/**
 * What the kit throws: {@link DecryptException} for a posted text that does not decrypt,
 * {@link KeyException} for a key that does not load. Catch this type for both.
 */
public abstract class Zerod25odException extends Exception {
  private static final long serialVersionUID = 1L;

  Zerod25odException(String message) {
    super(message);
  }

  Zerod25odException(String message, Throwable cause) {
    super(message, cause);
  }
}
