// Process entry.
#include "shell_main.hpp"

int main() { sorrelkite::shell_main(); }
