// Entry point of trzint: the program has no command line; everything comes from the board's
// files in the current folder.
int main() { return 0; }
