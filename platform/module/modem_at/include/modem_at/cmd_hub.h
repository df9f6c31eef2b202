// Modem AT library: the hub's road to the modem's AT engine and its source of
// unsolicited result codes (URCs).
//
// This build talks to the modem over one serial channel (the simulated
// modem's hub channel, a raw pseudo-terminal). Choices of this library:
// - One command at a time is on the line: concurrent callers of sendAtcmd
//   queue on a lock and each gets the reply to its own command.
// - The command text is sent as given; a text without CR, LF or Ctrl-Z/ESC
//   at its end gets a CR.
// - The modem's output is cut into lines by a reader thread, or, while a
//   command waits, by the caller of sendAtcmd itself (the reader thread
//   stands aside and is not woken), so that a reply needs no hand-over
//   between threads.
//   While a command waits, a line belongs to its reply unless it is a URC
//   the library knows (its URC list, ParseATIndIndex), as a channel library
//   routes them: a command's information lines may have a name of their own
//   (AT+SPQ4GNCELLEX=4,4 is answered with +SPQ4GNCELL: lines).
//     * "RING" and "+CRING:" lines are always URCs;
//     * a line of the URC list ("+CREG: 1", "+COPN: ...") is a URC unless
//       its name is the name of one of the commands of the line sent (or,
//       while SMS text is sent after the "> " prompt, of the command that
//       asked for it): "+CREG: 2,1" answers AT+CREG?;
//     * "NO CARRIER" ends the reply of a dial or answer command (ATD, ATA),
//       else it is a URC;
//     * any other line ("+NAME: ...", digits, plain text) is part of the reply.
//   An echo of the command line is dropped. With no command waiting every
//   line is a URC. A "+CMT:", "+CDS:" or "+CBM:" URC takes its text or PDU
//   with it, as a "+CMGR:" or "+CMGL:" line of a reply does (27.005): the
//   next line, or a text of known length whatever line ends it holds (a
//   text-mode header with +CSDH=1; a text-mode cell broadcast's page of the
//   GSM alphabet: its 93 characters when its line end follows them, else
//   a page written shorter, up to its first line end); a text-mode status
//   report (+CDS, +CMGR, +CMGL) has no text. A text still due when a
//   command is sent is its URC's (a modem writes a URC whole first).
// - The reply ends at a final result line: OK, ERROR, +CME ERROR:, +CMS ERROR:,
//   BUSY, NO ANSWER, NO DIALTONE, CONNECT, NO CARRIER (see above), or the SMS
//   text prompt ">" (which the modem sends without a line end). It ends at its
//   first final result: lines after it that are no URC, and a final result
//   with no command waiting (OK, ERROR, +CME ERROR:, +CMS ERROR:), are dropped
//   (logged); bytes without a line end left before a command are dropped too.
//   The reply to an SMS text (a send that ends in Ctrl-Z or ESC) ends only at
//   its final result: the "> " the modem gives again after each line end of
//   the text is a line of that reply ("> \r\n> \r\n+CMGS: 7\r\nOK\r\n").
// - Framing of the reply: every line followed by CR LF, no empty lines, as
//   in "+CSQ: 20,99\r\nOK\r\n"; the prompt is returned as "> ".
// - A reply longer than 4095 bytes is cut to 4095 with its final result line
//   kept, so that it still ends the command.
// - When the modem does not answer within the time-out (30 s, or
//   MODEM_AT_TIMEOUT_MS from the environment), the reply is "ERROR\r\n".
//   When the channel cannot be opened the reply is "ERROR\r\n" at once.
// - The channel is opened only while the modem that published it runs, and
//   only when it is the pseudo-terminal the modem named (MODEM_AT_READY_FILE,
//   modem_at/modem_channel.h): a link a killed modem left is never opened.
//   A channel the modem closes is opened again once a modem publishes it.
// - URCs are delivered one per call to the callback, each text ending in
//   CR LF, on a thread of the library that is not the reader, so the
//   callback may itself send commands.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*cmd_hub_urc_callback)(char* text);

// Registers the URC callback and opens the modem channel.
int Init_CmdHub(cmd_hub_urc_callback cb);

// Sends one command and waits for its complete reply. `reply` holds at
// least 4096 bytes; the reply is NUL-terminated. Returns 0, or -1 when the
// modem did not answer (the reply then says ERROR).
int sendAtcmd(const char* cmd, char* reply);
// sendAtcmd with a time-out of its own (milliseconds, > 0) in place of the
// channel's, for a command whose silence is itself an answer.
int sendAtcmdWithin(const char* cmd, char* reply, int timeout_ms);

// Builds a command line from the format and runs it through the shell;
// returns the command's exit status, or -1.
int exec_cmd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Index of a URC text in the library's URC list (its name followed by ':',
// a blank or the end), -1 when it is none.
int ParseATIndIndex(const char* text);

#ifdef __cplusplus
}
#endif
