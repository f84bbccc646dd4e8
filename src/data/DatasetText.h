#pragma once
#include "data/Dataset.h"

#include <QByteArray>
#include <QString>

namespace quorvex {

// The component-text form of a dataset, as the online dataset service carries it:
//
//   object Dataset1: TQuorvexDataset
//     FieldDefs = <
//       item
//         Name = 'hn'
//         DataType = String
//         Size = 9
//       end>
//     Data = {
//       5156445001000000...}
//   end
//
// Pure ASCII, lines ending in CR LF. FieldDefs is there for the reader's eyes; Data (the binary
// packet in hex) is authoritative. A text without Data gives an open, empty dataset with the fields.
QByteArray DatasetToText(const Dataset &dataset);

// Reads a component text back. False, with `error` set and `out` unchanged, when the text does not
// begin with "object" or cannot be read.
bool LoadDatasetFromText(const QByteArray &text, Dataset &out, QString *error = nullptr);

} // namespace quorvex
