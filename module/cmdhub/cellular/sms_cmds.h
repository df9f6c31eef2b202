// SMS commands: the test forms the hub answers, the +CNMI guard, the +CSCB
// read reformatting, and the hub's own +SENDPDU and +RECVPDU.
#pragma once

#include "sms_pdu.h"

struct ATCmdContext;

// The modem's SMS service state (AT+SMSREADY?): its number, 0 when unknown.
int zor_at_sms_ready();

// persist.sms.id: the reference of the next long message, 1 when absent.
int zor_get_long_message_identify_value();
void zor_set_long_message_identify_value(int value);

// Sends a UCS2 hex text to number, in concatenated segments when long. 1 when
// every segment went out, 0 otherwise.
int zor_send_pdu_data(const char* text, const char* number, int length);

// Reads message index in PDU and text mode and deletes it. 1 read, 0 failed.
int tarvo_sms_GetPDU(ATCmdContext* ctx, int index, zor_sms_deliver_info* info);

int zor_at_sms_parse(ATCmdContext* ctx);
int zor_at_sms_recvPDU(ATCmdContext* ctx);
