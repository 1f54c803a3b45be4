// The fixed texts of a report: the labels that begin its footer, identity
// and summary lines, the lines that stand for a listing, and the gaps
// between a listing line's fields. Written by the scan and the front end,
// read by the programs that read reports back.
#ifndef FOLVANE_REPORT_LABELS_H
#define FOLVANE_REPORT_LABELS_H

namespace report_labels {

// alignas(1): the texts are bytes. Without it the compiler puts each array
// of 32 bytes or more at a 32-byte boundary, and the padding made
// FOLVANE.COM 228 bytes larger.

// A directory's block: the footer, its identity line, or one line in place
// of the listing and footer.
alignas(1) inline constexpr char FILES_LABEL[] = "    Files in the directory:     ";
alignas(1) inline constexpr char BYTES_LABEL[] = "    Bytes in the directory:     ";
alignas(1) inline constexpr char TOTAL_LABEL[] = "    Total CRC for the directory:   ";
alignas(1) inline constexpr char IDENTITY_LABEL[] = "    CRC unique to the directory:   ";
alignas(1) inline constexpr char NO_MATCH_LINE[] = "    No matching files found.";
alignas(1) inline constexpr char UNREADABLE_LINE[] = "    Directory cannot be read.";

// The run summary at the end of the report.
alignas(1) inline constexpr char SUMMARY_FILES[] = "Total Files:                    ";
alignas(1) inline constexpr char SUMMARY_BYTES[] = "Total Bytes:                    ";
alignas(1) inline constexpr char SUMMARY_CRC[] = "Total Files CRC:                   ";
alignas(1) inline constexpr char SUMMARY_TREE[] = "CRC unique to the directory tree:  ";

// A listing line (its columns are in format.h): the indent before the
// name, the gap before the date, the time and the letters, the gap before
// the CRC, and what stands in the CRC's place for a file not read.
alignas(1) inline constexpr char LISTING_INDENT[] = "    ";
alignas(1) inline constexpr char FIELD_GAP[] = "  ";
alignas(1) inline constexpr char CRC_GAP[] = "    ";
alignas(1) inline constexpr char LISTING_ERROR[] = "ERROR";

}  // namespace report_labels

#endif
