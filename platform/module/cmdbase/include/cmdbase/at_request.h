// AT request helper library: the records that carry one command line through
// the hub (ATRequest in, ATResponse out).
//
// Choices of this library:
// - Request types (ATRequest::GetRequestType), from the text with leading
//   blanks, CR and LF skipped:
//     0  not an AT command line (empty, or not starting with "AT", any case)
//     1  "A/" (repeat last command)
//     2  basic command or "AT" alone (ATI, ATE0, ATD123;)
//     3  extended command, execute form (AT+CGMI)
//     4  extended command, set form (AT+CFUN=1)
//     5  extended command, read form (AT+CFUN?)
//     6  extended command, test form (AT+CFUN=?)
//   The form is that of the first command of the line.
// - A fresh ATResponse holds result code RSP_TYPE_OK (0) and no text.
// - AppendResponse takes the code from the last final result line of the
//   text it is given (">" prompt, "+CME ERROR:", "+CMS ERROR:", "OK",
//   "ERROR", "BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "CONNECT");
//   a text without one leaves the code as it was.
// - AppendFinalResponse appends the final line in the modem's form,
//   "OK\r\n"; BuildCommonResponse appends it framed for a terminal,
//   "\r\nOK\r\n". For codes 7 and 8 the line is "+CMS ERROR: <n>" and
//   "+CME ERROR: <n>" with the int argument; code 11 gives "> " without a
//   line end. Codes 31 and 32 are the hub's own and append nothing.
#pragma once

#include <string>
#include <vector>

enum ATC_RSP_COMMON_TYPE_E {
    RSP_TYPE_OK = 0,
    RSP_TYPE_ERROR = 1,
    RSP_TYPE_NO_DIALTONE = 2,
    RSP_TYPE_BUSY = 3,
    RSP_TYPE_NO_CARRIER = 4,
    RSP_TYPE_CONNECT = 5,
    RSP_TYPE_NO_ANSWER = 6,
    RSP_TYPE_CMS_ERROR = 7,
    RSP_TYPE_CME_ERROR = 8,
    RSP_TYPE_PROMPT = 11,
    RSP_TYPE_NOT_HANDLED = 31,
    RSP_TYPE_COMPLETE = 32,
};

class ATRequest {
public:
    explicit ATRequest(const std::string& text);
    virtual ~ATRequest();

    std::string GetCommandText() const { return text_; }
    int GetRequestType() const { return type_; }

    // The type a text would get (see the table above).
    static int ClassifyText(const std::string& text);

private:
    std::string text_;
    int type_;
};

class ATResponse {
public:
    ATResponse();
    virtual ~ATResponse();

    void AppendResponse(const char* text);
    void AppendFinalResponse(ATC_RSP_COMMON_TYPE_E code, int value);
    void BuildCommonResponse(ATC_RSP_COMMON_TYPE_E code, int value);
    std::string GetReponse() const { return text_; }

    int GetResultType() const { return result_; }
    void SetResultType(int code) { result_ = code; }

    // The final result line text for a code ("OK", "+CME ERROR: 10"); empty for
    // the hub's own codes.
    static std::string FinalLine(int code, int value);
    // The code of a final result line, or -1 when the line is none.
    static int FinalLineCode(const std::string& line);

private:
    std::string text_;
    int result_;
};

class ATParamsBuilder {
public:
    // Joins parameter values into the text after "=": "1,\"IP\",\"apn\"".
    // Values are used as given (callers quote strings themselves).
    static std::string CreateATParams(const std::vector<std::string>& values);
};
