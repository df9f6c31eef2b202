// The data rows' part of the cellular rows' work (shared/data_link.h),
// installed when the program loads.
#include "data_link.h"

#include "auto_apn.h"
#include "data_events.h"
#include "pdp_store.h"

namespace {

const ZorDataLink kLink = {
    gprs_init,
    [] {
        vlan_pdn_mark_restart();
        zor_at_cfun_vlan_deal();
    },
    [] { zor_at_cgreg_rec_rndis_deal(); },
    zor_auto_apn_refused,
    pdp_store_sim_changed,
};

[[maybe_unused]] const bool installed = zor_data_link_install(&kLink);

}  // namespace
