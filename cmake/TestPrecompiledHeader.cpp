// Builds the test programs' shared precompiled header (cmake/TalvoTesting.cmake).
int main() { return 0; }
