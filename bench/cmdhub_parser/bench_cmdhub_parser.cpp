// Nanoseconds per host command line and per modem reply, over a mix of typical
// texts (one iteration parses the whole mix; the counters give the per-text cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "at_parser.h"
#include "at_rsp.h"

namespace {

const std::vector<std::string> kCommands = {
    "AT+CFUN=1,0",
    "AT+CGDCONT=1,\"IPV4V6\",\"internet.example.com\"",
    "AT+CREG?",
    "ATE0V1Q0",
    "AT+CMEE=2;+CREG=2;+CEREG=2",
    "ATD+4930123456;",
    "AT+KZSET=\"autoconnect\",1",
    "AT+CMGS=" + std::string(160, '0'),
};

const std::vector<std::string> kReplies = {
    "\r\nOK\r\n",
    "\r\n+CSQ: 20,99\r\n\r\nOK\r\n",
    "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"10.0.0.1\",0,0\r\n+CGDCONT: "
    "2,\"IPV6\",\"ims\",\"\",0,0\r\n\r\nOK\r\n",
    "\r\n+CME ERROR: 10\r\n",
    "\r\n+CCLK: \"24/05/01,12:30:45+08\"\r\n\r\nOK\r\n",
    "\r\n+CEREG: 2,1,\"1A2B\",\"01C3D4E5\",7\r\n",
    "\r\n865432109876543\r\n\r\nOK\r\n",
};

void ParseCommandLine(benchmark::State& state) {
    const char* rows_basic = "EVQD";
    for (auto _ : state) {
        for (const std::string& line : kCommands) {
            ATParser p;
            if (!zor_at_parser_init(&p, line.c_str())) continue;
            do {
                char name[ZOR_AT_NAME_BUF_SIZE];
                if (!zor_at_parser_get_name(&p, name, sizeof(name))) break;
                char row[ZOR_AT_NAME_BUF_SIZE];
                std::strcpy(row, name);
                if (!(p.flags & ZOR_AT_FLAG_EXTENDED) && std::strchr(rows_basic, row[0]))
                    row[1] = '\0';
                if (!zor_at_parser_get_params(&p, row)) break;
                benchmark::DoNotOptimize(p.fields[0]);
            } while (zor_at_parser_next(&p));
            zor_at_parser_release(&p);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCommands.size()));
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCommands.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ParseCommandLine);

void ParseModemReply(benchmark::State& state) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    for (auto _ : state) {
        for (const std::string& reply : kReplies) {
            zor_at_rsp_parse(&rsp, false, reply.c_str());
            benchmark::DoNotOptimize(zor_at_rsp_field_get(&rsp, 0, 0));
        }
    }
    zor_at_rsp_free(&rsp);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReplies.size()));
    state.counters["ns_per_reply"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kReplies.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ParseModemReply);

}  // namespace
