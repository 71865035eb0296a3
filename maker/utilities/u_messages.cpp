// Filling in the maker's message texts. The texts themselves are generated at build time from
// their table, u_messages.txt.
#include "u_messages.h"

namespace tv {

std::string FillMessage(const char* pattern, std::initializer_list<std::string> args) {
    std::string out;
    const std::string* next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace tv
