// SPDX-License-Identifier: MIT
// The words of the program's windows where they are made from numbers: the
// count of a source in the progress window and the time left, in the one and
// the many.
#include "ui/texts/window_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowTexts, JoiningCountsSourcesFromOne) {
    EXPECT_EQ(JoiningPrefixText(0, 1), "Joining 1 of 1: ");
    EXPECT_EQ(JoiningPrefixText(2, 7), "Joining 3 of 7: ");
    EXPECT_EQ(JoiningPrefixText(999, 1000), "Joining 1000 of 1000: ");
}

TEST(WindowTexts, TimeLeftInTheOneAndTheMany) {
    EXPECT_EQ(SecondsLeftText(1), "About 1 second left");
    EXPECT_EQ(SecondsLeftText(2), "About 2 seconds left");
    EXPECT_EQ(SecondsLeftText(59), "About 59 seconds left");
    EXPECT_EQ(MinutesLeftText(1), "About 1 minute left");
    EXPECT_EQ(MinutesLeftText(1440), "About 1440 minutes left");
}

TEST(WindowTexts, StepsAndTheHelpDescription) {
    EXPECT_EQ(StepWords(RunObserver::Step::expanding), "Expanding");
    EXPECT_EQ(StepWords(RunObserver::Step::appending), "Appending");
    EXPECT_EQ(CommandLineDescriptionText("Joins files"),
              "Joins files. The window opens with the FILEs given as the files to join, in their "
              "order.");
}

} // namespace
