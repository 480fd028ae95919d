package com.kestor.zerod25od.server;

/** What the page sets with SetParam: e2e_publickey, e2e_modulus (hexadecimal), e2e_maxdigits. */
public record PageParameters(String e2ePublicKey, String e2eModulus, int e2eMaxDigits) {
  /** {"e2e_publickey": ..., "e2e_modulus": ..., "e2e_maxdigits": ...} */
  public String toJson() {
    return "{\"e2e_publickey\": \"" + e2ePublicKey + "\", \"e2e_modulus\": \"" + e2eModulus
        + "\", \"e2e_maxdigits\": " + e2eMaxDigits + "}";
  }
}
