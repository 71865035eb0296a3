// Name conversion of the POSIX seam through iconv, and the Windows listing order.
#include "osfs_names.h"

#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <stdio.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

#include "osfs.h"

namespace osfs {

namespace {
uint32_t g_codePage = 0;
iconv_t g_toNative = reinterpret_cast<iconv_t>(-1);
iconv_t g_toAnsi = reinterpret_cast<iconv_t>(-1);
bool g_leadByte[256] = {};
bool g_trailByte[256] = {};  // a byte that ends a double-byte character after some lead byte
bool g_singleByte[256] = {}; // a byte that is a character of its own
// An ASCII character the code page holds as the same byte, both ways: a text made only of such
// characters is its own conversion (no code page offered joins ASCII characters with their
// neighbours), and most names are such texts, which then need no converter and no turn at it.
bool g_sameAscii[128] = {};
// A converter keeps state between calls, and the extraction's writer threads convert paths at
// once: they take turns.
pthread_mutex_t g_converting = PTHREAD_MUTEX_INITIALIZER;

bool IsOpen(iconv_t c) {
    return c != reinterpret_cast<iconv_t>(-1);
}

// The whole text through one converter; false on any byte it cannot convert.
bool ConvertAlone(iconv_t c, const std::string& in, std::string* out) {
    out->clear();
    iconv(c, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buffer(in.size() * 4 + 16);
    char* from = const_cast<char*>(in.data());
    size_t left = in.size();
    char* to = buffer.data();
    size_t room = buffer.size();
    if (iconv(c, &from, &left, &to, &room) == static_cast<size_t>(-1)) return false;
    if (iconv(c, nullptr, nullptr, &to, &room) == static_cast<size_t>(-1)) return false;
    out->assign(buffer.data(), to);
    return true;
}

bool Convert(iconv_t c, const std::string& in, std::string* out) {
    pthread_mutex_lock(&g_converting);
    bool ok = ConvertAlone(c, in, out);
    pthread_mutex_unlock(&g_converting);
    return ok;
}

// Whether the converter takes these bytes as whole characters; with incomplete, whether it stops
// at their end for want of more bytes instead.
bool ConvertsBytes(const char* bytes, size_t length, bool incomplete = false) {
    char* from = const_cast<char*>(bytes);
    size_t left = length;
    char out[16];
    char* to = out;
    size_t room = sizeof out;
    iconv(g_toNative, nullptr, nullptr, nullptr, nullptr);
    bool whole = iconv(g_toNative, &from, &left, &to, &room) != static_cast<size_t>(-1);
    return incomplete ? !whole && errno == EINVAL : whole;
}

// A byte that alone is an incomplete character of the code page starts a double-byte one; a byte
// that completes one after any lead byte is a trail byte. The trail bytes are what a code page's
// structure allows: a pair of a lead and a trail byte is taken as a character even where the
// converter lacks it (the user-defined areas that Windows maps), as Windows takes it. Any other
// byte must be a character of its own (0xFF is none in 936, for Windows either).
void FindLeadAndTrailBytes() {
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        g_leadByte[b] = ConvertsBytes(&in, 1, true);
        g_singleByte[b] = ConvertsBytes(&in, 1);
    }
    for (int t = 0; t < 256; ++t) {
        g_trailByte[t] = false;
        for (int l = 0; l < 256 && !g_trailByte[t]; ++l) {
            char pair[2] = {static_cast<char>(l), static_cast<char>(t)};
            g_trailByte[t] = g_leadByte[l] && ConvertsBytes(pair, 2);
        }
    }
}

// Gives the UTF-16 units of a UTF-8 text one at a time, so that names are compared without a
// copy of either; a byte that starts no valid sequence stands for itself in the low-surrogate
// range, so that every text still has one order.
class UnitReader {
  public:
    explicit UnitReader(const std::string& text)
        : p_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()) {}
    // False at the end of the text.
    bool Next(uint16_t* unit) {
        if (low_) {
            *unit = low_;
            low_ = 0;
            return true;
        }
        if (i_ >= n_) return false;
        uint32_t c = p_[i_];
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i_ + extra < n_);
        for (size_t k = 1; valid && k <= extra; ++k)
            valid = (p_[i_ + k] & 0xC0) == 0x80;
        if (!valid) {
            *unit = static_cast<uint16_t>(0xDC00 + p_[i_]);
            ++i_;
            return true;
        }
        if (extra) c &= 0x3F >> extra;
        for (size_t k = 1; k <= extra; ++k)
            c = (c << 6) | (p_[i_ + k] & 0x3F);
        i_ += extra + 1;
        if (c < 0x10000) {
            *unit = static_cast<uint16_t>(c);
            return true;
        }
        c -= 0x10000;
        *unit = static_cast<uint16_t>(0xD800 + (c >> 10));
        low_ = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
        return true;
    }

  private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
    uint16_t low_ = 0; // the second half of a pair, given next
};

std::vector<uint16_t> Utf16Units(const std::string& text) {
    std::vector<uint16_t> units;
    UnitReader reader(text);
    for (uint16_t u; reader.Next(&u);)
        units.push_back(u);
    return units;
}

// The ASCII characters that convert to themselves, found through the converters themselves.
void FindSameAscii() {
    for (int b = 1; b < 128; ++b) {
        std::string one(1, static_cast<char>(b)), there, back;
        g_sameAscii[b] = ConvertAlone(g_toAnsi, one, &there) && there == one &&
                         ConvertAlone(g_toNative, one, &back) && back == one;
    }
}

// True when every byte of the text is such a character (the empty text too).
bool IsSameInCodePage(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 128 || !g_sameAscii[static_cast<unsigned char>(c)])
            return false;
    return true;
}

uint16_t UpperUnit(uint16_t u) {
    if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<uint16_t>(u - 'a' + 'A') : u;
    if (u >= 0xD800 && u < 0xE000) return u; // surrogate halves have no case
    wint_t upper = towupper(static_cast<wint_t>(u));
    return upper < 0x10000 ? static_cast<uint16_t>(upper) : u;
}
} // namespace

bool SelectNameCodePage(uint32_t codePage) {
    char name[24];
    snprintf(name, sizeof name, "CP%u", static_cast<unsigned>(codePage));
    iconv_t toNative = iconv_open("UTF-8", name);
    iconv_t toAnsi = iconv_open(name, "UTF-8");
    if (!IsOpen(toNative) || !IsOpen(toAnsi)) {
        if (IsOpen(toNative)) iconv_close(toNative);
        if (IsOpen(toAnsi)) iconv_close(toAnsi);
        return false;
    }
    if (IsOpen(g_toNative)) iconv_close(g_toNative);
    if (IsOpen(g_toAnsi)) iconv_close(g_toAnsi);
    g_toNative = toNative;
    g_toAnsi = toAnsi;
    g_codePage = codePage;
    FindLeadAndTrailBytes();
    FindSameAscii();
    return true;
}

uint32_t NameCodePage() {
    return g_codePage;
}

bool AnsiToNative(const std::string& ansi, std::string* native) {
    if (!g_codePage || IsSameInCodePage(ansi)) return *native = ansi, true;
    std::string back;
    return Convert(g_toNative, ansi, native) && Convert(g_toAnsi, *native, &back) && back == ansi;
}

bool NativeToAnsi(const std::string& native, std::string* ansi) {
    if (!g_codePage || IsSameInCodePage(native)) return *ansi = native, true;
    std::string back;
    return Convert(g_toAnsi, native, ansi) && Convert(g_toNative, *ansi, &back) && back == native;
}

namespace {
// Unit by unit, the shorter text first where one is the start of the other.
int CompareUnits(const std::string& a, const std::string& b, bool exact) {
    UnitReader x(a), y(b);
    for (;;) {
        uint16_t p = 0, q = 0;
        bool more = x.Next(&p), moreToo = y.Next(&q);
        if (!more || !moreToo) return more == moreToo ? 0 : more ? 1 : -1;
        if (!exact) {
            p = UpperUnit(p);
            q = UpperUnit(q);
        }
        if (p != q) return p < q ? -1 : 1;
    }
}
} // namespace

int CompareNamesLikeWindows(const std::string& a, const std::string& b) {
    int order = CompareUnits(a, b, false);
    return order != 0 ? order : CompareUnits(a, b, true);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return CompareUnits(a, b, false) == 0;
}

namespace {
// A UTF-16 unit outside the surrogates as UTF-8.
std::string Utf8Of(uint16_t u) {
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}
} // namespace

// Unit by unit, as the system maps each one: a surrogate half or a character the code page lacks
// is its default character. Without a code page the text becomes UTF-8.
uint32_t WideToAnsi(const uint16_t* wide, uint32_t length, char* out, uint32_t capacity) {
    std::string ansi, one;
    for (uint32_t i = 0; i < length; ++i) {
        bool half = wide[i] >= 0xD800 && wide[i] < 0xE000;
        if (!g_codePage && !half)
            ansi += Utf8Of(wide[i]);
        else if (!half && Convert(g_toAnsi, Utf8Of(wide[i]), &one))
            ansi += one;
        else
            ansi += '?';
    }
    if (ansi.size() <= capacity) ansi.copy(out, ansi.size());
    return static_cast<uint32_t>(ansi.size());
}

// Character by character; a byte that is no character of the code page stands for itself.
// Without a code page the text is read as UTF-8.
uint32_t AnsiToWide(const char* ansi, uint32_t length, uint16_t* out, uint32_t capacity) {
    std::vector<uint16_t> wide;
    if (!g_codePage) wide = Utf16Units(std::string(ansi, length));
    std::string native;
    for (uint32_t i = 0, n; g_codePage && i < length; i += n) {
        n = g_leadByte[static_cast<uint8_t>(ansi[i])] && i + 1 < length ? 2 : 1;
        if (!Convert(g_toNative, std::string(ansi + i, n), &native)) {
            wide.push_back(static_cast<uint8_t>(ansi[i]));
            n = 1;
            continue;
        }
        std::vector<uint16_t> units = Utf16Units(native);
        wide.insert(wide.end(), units.begin(), units.end());
    }
    if (wide.size() <= capacity) std::copy(wide.begin(), wide.end(), out);
    return static_cast<uint32_t>(wide.size());
}

uint16_t UpperCaseUnit(uint16_t unit) {
    return UpperUnit(unit);
}

bool IsLeadByte(uint8_t byte) {
    return g_leadByte[byte];
}

bool IsCodePageText(const char* text, uint32_t length) {
    if (!g_codePage) return true;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for (uint32_t i = 0; i < length; ++i) {
        if (!g_leadByte[p[i]] ? !g_singleByte[p[i]] : i + 1 >= length || !g_trailByte[p[++i]])
            return false;
    }
    return true;
}

} // namespace osfs
