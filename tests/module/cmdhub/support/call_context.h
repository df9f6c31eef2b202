// A command handler's context over the given fields, as the dispatcher fills it.
#pragma once

#include <string>
#include <vector>

#include "at_api.h"
#include "cmdbase/at_request.h"

struct Call {
    Call(const char* name, int mode, std::vector<std::string> fields) : texts(std::move(fields)) {
        for (auto& t : texts) argv.push_back(&t[0]);
        ctx.name = name;
        ctx.mode = mode;
        ctx.argc = static_cast<int>(argv.size());
        ctx.argv = argv.data();
        ctx.response = &rsp;
        ctx.self = &ctx;
    }
    std::vector<std::string> texts;
    std::vector<char*> argv;
    ATResponse rsp;
    ATCmdContext ctx{};
    std::string out() const { return rsp.GetReponse(); }
};
