// Process entry: everything happens in the shell's run().
int main() { return 0; }
