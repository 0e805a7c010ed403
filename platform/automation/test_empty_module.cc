// A loadable library without any component entry point, for the tests of what creation and
// registration say about such a library.
extern "C" __attribute__((visibility("default"))) int TessalyTestNotAComponent() { return 0; }
