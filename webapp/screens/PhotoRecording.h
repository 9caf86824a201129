#pragma once

// The sequence both photo pages run on a photo: recognise its label, record the drive, file the
// photo under the record's id and tell the user. The pages pass their own fields in.

#include <cstdint>
#include <filesystem>
#include <string>

namespace ui {
class TUnimForm;
}

// The label fields of a photo page, which a recording empties and then fills.
struct TPhotoLabelFields {
  std::string& sSerial;
  std::string& sMfg;
  std::string& sSize;
};

// The current session's temporary folder: the image folder's subfolder "tmp/".
std::filesystem::path PhotoTempFolder();

// First steps of a recording: empties the label fields and creates the temporary folder (and the
// image folder) when missing. A failed creation is not reported: storing or filing fails later.
void BeginPhotoRecording(TPhotoLabelFields fields);

// Remaining steps, on the photo file at photoPath: sends it to the session's vision service, reads
// the three label fields from the reply ("Not applicable" and "None" removed in any letter case),
// and unless all three are empty records the drive with AddProc, copies the photo into the image
// folder as "<record id><lower-case extension>" without ever overwriting (a failed copy is not
// reported) and shows "Job Recorded: ..." on `form`. When all three are empty it shows
// "Could not detect Hard Drive. Please scan again." instead. Exceptions of the vision call and of
// AddProc propagate; nothing is recorded or filed then.
void RecordPhoto(const std::string& photoPath, TPhotoLabelFields fields, std::int32_t iRespID,
                 std::int32_t iJobID, ui::TUnimForm& form);
