package consumer;

import com.kestor.zerod25od.server.DecryptException;
import com.kestor.zerod25od.server.KeyException;
import com.kestor.zerod25od.server.PageParameters;
import com.kestor.zerod25od.server.Zerod25od;
import com.kestor.zerod25od.server.Zerod25odException;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Uses the kit as a server does: java consumer.Consumer KEY.pem TOVEL-TEXT EXPECTED prints "ok".
 * main declares the kit's one checked exception type and no other of the JDK's security ones,
 * so javac refuses it if the kit lets one through.
 */
public final class Consumer {
  private Consumer() {}

  public static void main(String[] args) throws IOException, Zerod25odException {
    Zerod25od.ServerKey key = Zerod25od.loadPrivateKey(Files.readString(Path.of(args[0])));
    PageParameters page = Zerod25od.pageParameters(key);
    byte[] text = Zerod25od.decryptTovel(key, Files.readString(Path.of(args[1])).trim());
    if (!new String(text, StandardCharsets.UTF_8).equals(args[2])) throw new AssertionError("wrong text");
    try {
      Zerod25od.decryptE2E(key, "1", "2");
      throw new AssertionError("a forged text decrypted");
    } catch (DecryptException expected) {
      // the one error
    }
    try {
      Zerod25od.loadPrivateKey("no key");
      throw new AssertionError("no key loaded");
    } catch (KeyException expected) {
      // the key's own error
    }
    System.out.println("ok " + page.e2eMaxDigits());
  }
}
