#include "mendwatch.h"

int main() {
    return mendwatch::mendwatch_main();
}
