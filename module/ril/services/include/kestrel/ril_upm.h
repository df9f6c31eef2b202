// The UE route-selection policy manager (empty in this system), its set-up on an NR
// module and the operator-info list.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The operator-info list: an empty circular list until an operator is stored.
typedef struct OperatorInfoList {
    void* info;
    struct OperatorInfoList* next;
    struct OperatorInfoList* prev;
} OperatorInfoList;
typedef struct ListHead {
    struct ListHead* next;
    struct ListHead* prev;
} ListHead;
extern OperatorInfoList s_operatorInfoList;
void initOperatorInfoList(OperatorInfoList* list);
void list_init(ListHead* list);

// The UE route-selection policy manager; empty in this system.
typedef void* (*upmAllocFptr)(size_t size);
typedef void (*upmFreeFptr)(void* p);
typedef void* (*upmCpyFptr)(void* dst, const void* src, size_t n);
typedef void* (*upmMemsetFptr)(void* p, int c, size_t n);
typedef int (*upmMemcmpFptr)(const void* a, const void* b, size_t n);
typedef void (*upmTraceFptr)(const char* text);
int upm_context_manager_init(int simId, upmAllocFptr alloc, upmFreeFptr release, upmCpyFptr cpy,
                             upmMemsetFptr set, upmMemcmpFptr cmp, upmTraceFptr trace);
// The PLMN the policy report is for: a byte and six characters.
typedef struct UpmPlmn {
    unsigned char tag;
    char plmn[6];
} UpmPlmn;
// What the evaluator gives back: its numeric text output and the route.
typedef struct UrspEvalOutput {
    int textOutput;
    unsigned char route[24];
} UrspEvalOutput;
struct UePolicyCommand;
void upm_manage_ue_policy_command_hdlr(int simId, unsigned short length, const char* list,
                                       const UpmPlmn* plmn, struct UePolicyCommand* out);
void upm_unpack_and_updt_signalled_ursp_info(const char* text);
void upm_get_packed_signalled_ursp_info(int* length, char* text);
void upm_upsi_list_pack(int* length, char* text);
int upm_get_ue_policy_info(void);
// 5: more to come (call again with the state it wrote); else the result code.
int ursp_evaluate_func(int simId, const void* descriptor, int* state, UrspEvalOutput* out);
void ursp_wlan_update_list(void);
void ursp_pdu_rel_update_list(void);
void ursp_updt_ursp_update_list(void);
void ursp_updt_ladn_update_list(void);
void ursp_updt_allow_nssai_update_list(void);

// Hands the manager its allocators and the stored policy (AT+CSUEPOLISY).
void initUpmContext(int channelID);

#ifdef __cplusplus
}
#endif
