#include "cmdbase/at_request.h"

#include <cctype>
#include <cstring>

namespace {

struct FinalEntry {
    const char* text;
    int code;
};

// Longer texts first where one is the start of another.
const FinalEntry kFinals[] = {
    {"OK", RSP_TYPE_OK},
    {"ERROR", RSP_TYPE_ERROR},
    {"NO DIALTONE", RSP_TYPE_NO_DIALTONE},
    {"BUSY", RSP_TYPE_BUSY},
    {"NO CARRIER", RSP_TYPE_NO_CARRIER},
    {"CONNECT", RSP_TYPE_CONNECT},
    {"NO ANSWER", RSP_TYPE_NO_ANSWER},
    {"+CMS ERROR:", RSP_TYPE_CMS_ERROR},
    {"+CME ERROR:", RSP_TYPE_CME_ERROR},
};

bool starts_with(const std::string& s, const char* p) {
    return s.compare(0, strlen(p), p) == 0;
}

}  // namespace

ATRequest::ATRequest(const std::string& text) : text_(text), type_(ClassifyText(text)) {}
ATRequest::~ATRequest() = default;

int ATRequest::ClassifyText(const std::string& text) {
    size_t i = text.find_first_not_of(" \r\n");
    if (i == std::string::npos || i + 1 >= text.size()) return 0;
    char a = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
    char b = static_cast<char>(toupper(static_cast<unsigned char>(text[i + 1])));
    if (a == 'A' && b == '/') return 1;
    if (a != 'A' || b != 'T') return 0;
    i += 2;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || !strchr("+^$*", text[i])) return 2;
    size_t end = text.find_first_of(";\r\n", i);
    std::string cmd = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    size_t eq = cmd.find('=');
    if (eq != std::string::npos) return cmd.compare(eq, 2, "=?") == 0 ? 6 : 4;
    return cmd.find('?') != std::string::npos ? 5 : 3;
}

ATResponse::ATResponse() : result_(RSP_TYPE_OK) {}
ATResponse::~ATResponse() = default;

int ATResponse::FinalLineCode(const std::string& line) {
    if (line.size() >= 1 && line[0] == '>') return RSP_TYPE_PROMPT;
    for (const auto& f : kFinals) {
        if (!starts_with(line, f.text)) continue;
        // "OKAY" or "ERRORS" are not final lines.
        size_t n = strlen(f.text);
        if (f.text[n - 1] != ':' && line.size() > n && line[n] != ' ') continue;
        return f.code;
    }
    return -1;
}

std::string ATResponse::FinalLine(int code, int value) {
    switch (code) {
        case RSP_TYPE_CMS_ERROR:
            return "+CMS ERROR: " + std::to_string(value);
        case RSP_TYPE_CME_ERROR:
            return "+CME ERROR: " + std::to_string(value);
        case RSP_TYPE_PROMPT:
            return "> ";
        case RSP_TYPE_NOT_HANDLED:
        case RSP_TYPE_COMPLETE:
            return "";
        default:
            break;
    }
    for (const auto& f : kFinals)
        if (f.code == code) return f.text;
    return "ERROR";
}

void ATResponse::AppendResponse(const char* text) {
    if (!text) return;
    std::string t(text);
    text_ += t;
    // The code follows the last final line of the text; a trailing prompt
    // has no line end.
    size_t end = t.size();
    while (end > 0) {
        size_t start = t.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = t.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) {
            int code = FinalLineCode(line);
            if (code >= 0) result_ = code;
            return;
        }
        if (start == 0) break;
        end = start - 1;
    }
}

void ATResponse::AppendFinalResponse(ATC_RSP_COMMON_TYPE_E code, int value) {
    std::string line = FinalLine(code, value);
    if (line.empty()) return;
    text_ += line;
    if (code != RSP_TYPE_PROMPT) text_ += "\r\n";
}

void ATResponse::BuildCommonResponse(ATC_RSP_COMMON_TYPE_E code, int value) {
    std::string line = FinalLine(code, value);
    if (line.empty()) return;
    text_ += "\r\n" + line;
    if (code != RSP_TYPE_PROMPT) text_ += "\r\n";
}

std::string ATParamsBuilder::CreateATParams(const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i];
    }
    return out;
}
