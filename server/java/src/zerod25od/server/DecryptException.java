package zerod25od.server;

import java.security.GeneralSecurityException;

/** The one error for a text that is not the plug-in's output for this key. */
public final class DecryptException extends GeneralSecurityException {
  private static final long serialVersionUID = 1L;

  public DecryptException() {
    super("the text does not decrypt");
  }
}
