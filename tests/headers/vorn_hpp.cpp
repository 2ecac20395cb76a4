// vorn.hpp in a translation unit of its own, compiled with an older
// standard: the header must say that it needs C++20, and give no other error.
#include <vorn/vorn.hpp>

int main() { return 0; }
