// The consumer as a named module: the kit's jar must answer to its Automatic-Module-Name.
module consumer {
  requires com.kestor.zerod25od.server;
}
