/* Compiled as C so that every build proves the contract header still is valid C with the
 * same layout: the builder's glue code includes it from either language. */
#include "game/contract.h"

uint32_t orvane_contract_model_size(void) {
    return (uint32_t)sizeof(ProcessorModel);
}
