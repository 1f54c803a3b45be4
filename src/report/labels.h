// The fixed texts that begin a report's footer, status and summary lines,
// as scan.cpp and front_end.cpp print them, for the programs that read
// reports back.
#ifndef FOLVANE_REPORT_LABELS_H
#define FOLVANE_REPORT_LABELS_H

namespace report_labels {

inline constexpr char FILES_LABEL[] = "    Files in the directory:     ";
inline constexpr char BYTES_LABEL[] = "    Bytes in the directory:     ";
inline constexpr char TOTAL_LABEL[] = "    Total CRC for the directory:   ";
inline constexpr char IDENTITY_LABEL[] = "    CRC unique to the directory:   ";
inline constexpr char NO_MATCH_LINE[] = "    No matching files found.";
inline constexpr char UNREADABLE_LINE[] = "    Directory cannot be read.";
inline constexpr char SUMMARY_FILES[] = "Total Files:                    ";
inline constexpr char SUMMARY_BYTES[] = "Total Bytes:                    ";
inline constexpr char SUMMARY_CRC[] = "Total Files CRC:                   ";
inline constexpr char SUMMARY_TREE[] = "CRC unique to the directory tree:  ";

}  // namespace report_labels

#endif
