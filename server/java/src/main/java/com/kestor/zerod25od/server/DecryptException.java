package com.kestor.zerod25od.server;

/** The one error for a text that is not the plug-in's output for this key. */
public final class DecryptException extends Zerod25odException {
  private static final long serialVersionUID = 1L;

  public DecryptException() {
    super("the text does not decrypt");
  }
}
