import com.kestor.zerod25od.server.DecryptException;
import com.kestor.zerod25od.server.Zerod25od;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HexFormat;

/**
 * Decryptions per second of the Java kit, and the seconds one forged post costs it:
 * java -cp JAR:DIR Bench DIR (key.pem, e2e1, e2e2, tovel, expected, forged-1mi, forged-limit).
 */
public final class Bench {
  private Bench() {}

  interface Call {
    byte[] run() throws Exception;
  }

  static double rate(Call call, String expected) throws Exception {
    if (!HexFormat.of().formatHex(call.run()).equals(expected)) throw new AssertionError("wrong text");
    // User CPU time of this thread, as openssl speed counts it, so that load from other
    // processes cancels out.
    ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    long count = 0;
    long start = threads.getCurrentThreadUserTime();
    double elapsed = 0;
    while (elapsed < 1) {
      call.run();
      count++;
      elapsed = (threads.getCurrentThreadUserTime() - start) / 1e9;
    }
    return count / elapsed;
  }

  // Seconds of CPU for one refusal of a forged post: the best of rounds of 0.2 s or more.
  static double refusal(Zerod25od.ServerKey key, String text, int rounds) {
    ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    double best = Double.MAX_VALUE;
    for (int round = 0; round < rounds; round++) {
      long count = 0;
      long start = threads.getCurrentThreadUserTime();
      double elapsed = 0;
      while (elapsed < 0.2 || count == 0) {
        try {
          Zerod25od.decryptTovel(key, text);
          throw new AssertionError("a forged post decrypted");
        } catch (DecryptException expected) {
          count++;
        }
        elapsed = (threads.getCurrentThreadUserTime() - start) / 1e9;
      }
      best = Math.min(best, elapsed / count);
    }
    return best;
  }

  public static void main(String[] args) throws Exception {
    Path dir = Path.of(args[0]);
    Zerod25od.ServerKey key = Zerod25od.loadPrivateKey(Files.readString(dir.resolve("key.pem")));
    String part1 = Files.readString(dir.resolve("e2e1")).trim();
    String part2 = Files.readString(dir.resolve("e2e2")).trim();
    String tovel = Files.readString(dir.resolve("tovel")).trim();
    String expected = Files.readString(dir.resolve("expected")).trim();
    // A first round lets the JIT compile the code.
    rate(() -> Zerod25od.decryptE2E(key, part1, part2), expected);
    System.out.printf("e2e %.1f%n", rate(() -> Zerod25od.decryptE2E(key, part1, part2), expected));
    System.out.printf("tovel %.1f%n", rate(() -> Zerod25od.decryptTovel(key, tovel), expected));
    String forged1mi = Files.readString(dir.resolve("forged-1mi"));
    String forgedLimit = Files.readString(dir.resolve("forged-limit"));
    refusal(key, forged1mi, 1);  // the JIT
    System.out.printf("forged-1mi %.3e%n", refusal(key, forged1mi, 5));
    System.out.printf("forged-limit %.3e%n", refusal(key, forgedLimit, 1));
  }
}
