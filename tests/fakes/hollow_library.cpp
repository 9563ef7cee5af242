// A stand-in for a library the program opens at its first use: its soname and none of its
// functions, as an old or broken copy found first on LD_LIBRARY_PATH would be.
extern "C" {
int kalorix_hollow_library = 0;
}
