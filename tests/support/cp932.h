// Readable Japanese text as the cp932 bytes the host is handed: tests write
// captions as UTF-8 literals and compare the plug-in's strings with their
// conversion, done by the C library's iconv.
#pragma once
#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string Cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP932");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0) {
        throw std::runtime_error("not representable in cp932: " + utf8);
    }
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace testsupport
