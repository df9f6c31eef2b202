#include "die_writing.h"

namespace kr_test {

std::vector<std::pair<std::string, std::string>> die_writing_env(const std::string& name) {
    return {{"LD_PRELOAD", KR_DIE_WRITING_LIBRARY}, {"KR_DIE_WRITING", name}};
}

}  // namespace kr_test
