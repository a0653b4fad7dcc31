// The game library's glue on its own: the look-up of translations for computed jumps, over a
// table of three translations written here the way the translator writes them.
#include <gtest/gtest.h>

#include "runtime/translated.h"

namespace translated {

namespace {
int runs[3];
void f0(ProcessorModel*) {
    ++runs[0];
}
void f1(ProcessorModel*) {
    ++runs[1];
}
void f2(ProcessorModel*) {
    ++runs[2];
}
}  // namespace

u8 stale[3];
u8 verified[3];
extern const u32 entry_count = 3;
extern const u32 function_count = 3;
extern const char built_for[] = "glue test";
extern const char code_digest[] = "sha256:";
extern const orvane::game::TranslatedEntry entries[] = {
    {0x01FF8000, 0, f0, -1, 0, nullptr, 0, 0, &stale[0]},
    {0x02000000, 0, f1, -1, 0, nullptr, 0, 0, &stale[1]},
    {0x02000101, 0, f2, -1, 0, nullptr, 0, 0, &stale[2]},
    {},
};
extern const Target targets[] = {{0x01FF8000, 0, 0}, {0x02000000, 1, 1}, {0x02000101, 2, 2}, {}};
extern const TranslatedFunction entry_functions[] = {f0, f1, f2};

}  // namespace translated

namespace {

using namespace translated;

TEST(GlueLookup, OnlyAUsableTranslationAtExactlyTheAddressIsFound) {
    verified[0] = verified[1] = verified[2] = 1;
    // Every slot of the cache is empty at first: an address in the first slot finds nothing.
    EXPECT_EQ(usable_function(0x00000001), nullptr);
    EXPECT_EQ(usable_function(0x00000000), nullptr);
    EXPECT_EQ(usable_function(0x01FF8000), f0);
    EXPECT_EQ(usable_function(0x01FF8001), nullptr) << "the Thumb state is part of the address";
    EXPECT_EQ(usable_function(0x02000101), f2);
    EXPECT_EQ(usable_function(0x02000101), f2) << "again, from the cache";
    stale[2] = 1;
    EXPECT_EQ(usable_function(0x02000101), nullptr) << "cached, but written since";
    stale[2] = 0;
    verified[1] = 0;
    EXPECT_EQ(usable_function(0x02000000), nullptr) << "not accepted since the last reset";
}

TEST(GlueLookup, AJumpBackToACallOnTheRecordsGoesThroughTheRuntime) {
    verified[0] = verified[1] = verified[2] = 1;
    static ProcessorModel model;
    model.r[13] = 0x02FFF000;
    model.depth = 2;
    model.calls[0] = {0xFFFF0000, 0x02FFF100};
    model.calls[1] = {0x02000101, 0x02FFF000};
    EXPECT_EQ(jump_function(&model, 0x02000101), nullptr);
    model.r[13] = 0x02FFEFF0;  // another frame: not that call's return
    EXPECT_EQ(jump_function(&model, 0x02000101), f2);
    model.depth = 1;  // the record is no longer on the stack
    model.r[13] = 0x02FFF000;
    EXPECT_EQ(jump_function(&model, 0x02000101), f2);
}

}  // namespace
