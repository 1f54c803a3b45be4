// The report of the example run used on every back end: a directory T
// holding A.TXT ("abc", 13 October 1997 09:05) and a subdirectory S holding
// B.TXT ("123456789", 14 October 1997 13:07, read-only), scanned with the
// mask *.txt. Only the two directory headers differ between systems.
#ifndef FOLVANE_TESTS_WHOLE_RUN_H
#define FOLVANE_TESTS_WHOLE_RUN_H

#include <string>

inline std::string whole_run_report(const std::string &top, const std::string &sub)
{
    return "\n\n" + top + "\n\n"
           "    A.TXT                   3  10-13-1997   9:05a         352441C2\n"
           "\n"
           "    Files in the directory:               1\n"
           "    Bytes in the directory:               3\n"
           "    Total CRC for the directory:   352441C2\n"
           "\n"
           "    CRC unique to the directory:   44D64FCC\n"
           "\n\n" + sub + "\n\n"
           "    B.TXT                   9  10-14-1997   1:07p    R    CBF43926\n"
           "\n"
           "    Files in the directory:               1\n"
           "    Bytes in the directory:               9\n"
           "    Total CRC for the directory:   CBF43926\n"
           "\n"
           "    CRC unique to the directory:   BEEF5D6E\n"
           "\n\n"
           "Total Files:                              2\n"
           "Total Bytes:                             12\n"
           "Total Files CRC:                   01187AE8\n"
           "\n"
           "CRC unique to the directory tree:  03C5AD3A\n"
           "\n";
}

#endif
