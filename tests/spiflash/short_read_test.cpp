// A music file that reads back shorter than its size is not stored: what is missing would
// have gone to the flash as whatever the buffer held. The short read comes from the NU_Read
// stand-in of nu_read_short.cpp.
#include <gtest/gtest.h>

#include "devices/moh.h"
#include "devices/spiflash.h"
#include "sf_card.h"

namespace sftest {
extern int shortBy;
}

using namespace sftest;

namespace {

TEST(MohFileUpload, AShortReadStoresNothing)
{
    SfCard c(SfCard::SdCard);
    int result = -2;
    std::string output;
    ASSERT_TRUE(c.run([&] {
        ASSERT_EQ(sf_open(), 0);
        sf_close();
        writeFile("C:\\MOH.WAV", wave(sound(0x1000, 11)));
        shortBy = 1;
        size_t before = c.console().size();
        result = upload_moh_file_to_flash_from_file(2, const_cast<char *>("C:\\MOH.WAV"));
        output = c.console().substr(before);
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, "*** NU_Read error ***\n");
    EXPECT_EQ(c.card.flash.operations(), 0u);
    EXPECT_EQ(c.owner(), 1);
}

}  // namespace
