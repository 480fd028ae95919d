package com.kestor.zerod25od.server;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HexFormat;

/**
 * For the cross test: decrypts what a page posted and prints the text in hexadecimal.
 * Usage: CrossDecrypt KEY.pem e2e PART1 PART2 | CrossDecrypt KEY.pem tovel TEXT
 */
public final class CrossDecrypt {
  private CrossDecrypt() {}

  public static void main(String[] args) throws Exception {
    Zerod25od.ServerKey key = Zerod25od.loadPrivateKey(Files.readString(Path.of(args[0])));
    byte[] text = args[1].equals("e2e") ? Zerod25od.decryptE2E(key, args[2], args[3])
                                        : Zerod25od.decryptTovel(key, args[2]);
    System.out.println(HexFormat.of().formatHex(text));
  }
}
