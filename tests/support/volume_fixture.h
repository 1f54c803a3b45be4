// Trees on the in-memory DOS volume shared by the tests.
#ifndef FOLVANE_TESTS_VOLUME_FIXTURE_H
#define FOLVANE_TESTS_VOLUME_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "memory_volume.h"

namespace mv = memory_volume;

// A fresh volume with drive C current at C:\ before every test.
class volume_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mv::reset();
        mv::add_drive('C');
    }
    void TearDown() override { mv::reset(); }

    // C:\T holding A.TXT ("abc", 13 October 1997 09:05, archive) and S\B.TXT
    // ("123456789", 14 October 1997 13:07, read-only and archive), with C:\T
    // the current directory.
    static void make_example_tree()
    {
        mv::make_directory("C:\\T", 0x10, mv::pack_date(1997, 10, 1), mv::pack_time(8, 0));
        mv::add_file("C:\\T\\A.TXT", "abc", 0x20, mv::pack_date(1997, 10, 13), mv::pack_time(9, 5));
        mv::make_directory("C:\\T\\S", 0x10, mv::pack_date(1997, 10, 1), mv::pack_time(8, 0));
        mv::add_file("C:\\T\\S\\B.TXT", "123456789", 0x21, mv::pack_date(1997, 10, 14),
                     mv::pack_time(13, 7));
        mv::set_current_directory("C:\\T");
    }

    // The banner, as the program prints it before a usage message.
    static std::string banner() { return mv::banner(); }

    // Runs the program and returns its report after the banner.
    static std::string report_of(std::initializer_list<const char *> args, int *status = nullptr)
    {
        std::string b = banner();
        int s = mv::run(args);
        if (status)
            *status = s;
        std::string out = mv::output();
        mv::clear_output();
        return out.compare(0, b.size(), b) == 0 ? out.substr(b.size()) : "<no banner>" + out;
    }
};

#endif
