// A fresh memory pool, default settings and an empty text cache for each
// test of the texts and times.
#pragma once
#include "foundation/mem.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"

#include <gtest/gtest.h>

class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mem_init();
        pr = prefs_defaults();
    }
    void TearDown() override
    {
        scache_clear();
        mem_cleanup();
        pr = prefs_defaults();
    }
    // Applies new settings the way the Settings dialog does.
    void use(int32_t lang, int32_t charset)
    {
        pr.lang = lang;
        pr.charset = charset;
        scache_clear();
    }
};
