// The session token comparison must take the same path whatever the bytes compared. Built with
// MemorySanitizer: the token's bytes are marked as unknown ("poisoned"), so any branch or memory
// index that depends on them is reported, while straight-line arithmetic on them is not. Only the
// final verdict is then unpoisoned and looked at.
#include "bridge/token.hpp"

#include <sanitizer/msan_interface.h>

#include <cstdio>
#include <cstring>
#include <string_view>

int main() {
    static const char token[] = "0123456789abcdef0123456789abcdef";
    const char* tries[] = {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdeF",
                           "x123456789abcdef0123456789abcdef", "ffffffffffffffffffffffffffffffff"};
    int wrong = 0;
    for (const char* given : tries) {
        char secret[33];
        char guess[33];
        std::memcpy(secret, token, sizeof secret);
        std::memcpy(guess, given, sizeof guess);
        __msan_poison(secret, 32);
        __msan_poison(guess, 32);
        bool equal = vt::bridge::tokenEquals(std::string_view(guess, 32), std::string_view(secret, 32));
        __msan_unpoison(&equal, sizeof equal);
        if (equal != (std::strcmp(given, token) == 0)) {
            std::fprintf(stderr, "wrong verdict for %s\n", given);
            ++wrong;
        }
    }
    if (wrong == 0) std::printf("token comparison: no branch on the token's bytes\n");
    return wrong == 0 ? 0 : 1;
}
