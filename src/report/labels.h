// The fixed texts of a report: the labels that begin its footer, identity
// and summary lines, the lines that stand for a listing, and the gaps
// between a listing line's fields. Written by the scan and the front end,
// read by the programs that read reports back.
#ifndef FOLVANE_REPORT_LABELS_H
#define FOLVANE_REPORT_LABELS_H

namespace report_labels {

// A directory's block: the footer, its identity line, or one line in place
// of the listing and footer.
inline constexpr char FILES_LABEL[] = "    Files in the directory:     ";
inline constexpr char BYTES_LABEL[] = "    Bytes in the directory:     ";
inline constexpr char TOTAL_LABEL[] = "    Total CRC for the directory:   ";
inline constexpr char IDENTITY_LABEL[] = "    CRC unique to the directory:   ";
inline constexpr char NO_MATCH_LINE[] = "    No matching files found.";
inline constexpr char UNREADABLE_LINE[] = "    Directory cannot be read.";

// The run summary at the end of the report.
inline constexpr char SUMMARY_FILES[] = "Total Files:                    ";
inline constexpr char SUMMARY_BYTES[] = "Total Bytes:                    ";
inline constexpr char SUMMARY_CRC[] = "Total Files CRC:                   ";
inline constexpr char SUMMARY_TREE[] = "CRC unique to the directory tree:  ";

// A listing line (its columns are in format.h): the indent before the
// name, the gap before the date, the time and the letters, the gap before
// the CRC, and what stands in the CRC's place for a file not read.
inline constexpr char LISTING_INDENT[] = "    ";
inline constexpr char FIELD_GAP[] = "  ";
inline constexpr char CRC_GAP[] = "    ";
inline constexpr char LISTING_ERROR[] = "ERROR";

}  // namespace report_labels

#endif
