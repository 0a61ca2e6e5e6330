#include "Output.h"

#include <cerrno>
#include <cstring>

#include "Command.h"

#include <cstdint>

namespace orvane_tool {
namespace {

// The length of the well-formed UTF-8 sequence at text[at] (overlong forms, surrogates and
// code points past U+10FFFF are ill-formed), or 0; its code point in codePoint.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // minimum is the smallest code point that needs this length; anything below it is an
        // overlong form. The bytes C0 AF decode to 0x2F, below 0x80, and are refused.
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

// Covers the C0 range, DEL and the C1 range; terminals may act on C1 controls even when they
// arrive as UTF-8.
bool IsControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

bool IsUtf8(const std::string& text) {
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Sequence(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string Shown(const std::string& text) {
    std::string cell;
    cell.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(text, at, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            // A C1 control is two bytes; each shows as itself.
            const size_t bytes = length == 0 ? 1 : length;
            for (size_t i = 0; i < bytes; ++i) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\x%02x",
                              static_cast<unsigned char>(text[at + i]));
                cell += escaped;
            }
            at += bytes;
        } else {
            // Doubling the backslash keeps a typed \x0a apart from an escaped newline.
            cell += codePoint == '\\' ? std::string("\\\\") : text.substr(at, length);
            at += length;
        }
    }
    return cell;
}

// Counts the bytes that do not continue a UTF-8 sequence, which is right for well-formed text such
// as Shown returns.
size_t ShownWidth(const std::string& shown) {
    size_t width = 0;
    for (const char c : shown) {
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

Json::Value JsonText(const std::string& text) {
    return Json::Value(Shown(text));
}

std::string JsonLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The text is valid UTF-8 already; kept as it is, it stays readable.
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool PrintJsonLine(FILE* out, const Json::Value& value) {
    std::fprintf(out, "%s\n", JsonLine(value).c_str());
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

namespace {

void CannotWrite(const char* command, int error) {
    std::fprintf(stderr, "orvane%s%s: cannot write the output: %s\n", command ? " " : "",
                 command ? command : "", std::strerror(error));
}

}  // namespace

bool OutputWritten(const char* command) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    // What a write that failed before left unwritten fails again here, with its reason; the
    // flag alone is left of one that had nothing more to write.
    const int error = errno != 0 ? errno : EIO;
    if (error == EPIPE) {
        return true;
    }
    CannotWrite(command, error);
    return false;
}

int FinishOutput(int result) {
    errno = 0;
    if (std::fclose(stdout) == 0 || errno == EPIPE || result != kExitDone) {
        return result;
    }
    CannotWrite(nullptr, errno != 0 ? errno : EIO);
    return kExitOutput;
}

}  // namespace orvane_tool
