/* Code loaded from inside a bundle by the bundle tests. */
int talvo_bundle_probe(void) { return 42; }
