// Start-up: the program's order of work, nothing else.
int main() { return 0; }
