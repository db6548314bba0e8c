/*
 * Builds the text of an XDS.INP from values already read, in one pass of XdsInpWriter::write. The
 * body's lines gather in a Lines object, which writes a value live or, when it is absent, as a
 * commented keyword with the reason. Things the user must change are collected in the result's
 * edits along the way, and overlong lines are turned into edits after the last keyword. The
 * heading lists edits and warnings, so it is composed last and put in front of the body.
 */
#include "inp/XdsInpWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace h5toxds {

namespace {

const std::string kNotInFile = "not in the master file";
// Characters of a line the host reads.
constexpr size_t kHostLineLength = 80;
// The background is taken over the first degrees of the rotation.
constexpr double kBackgroundDegrees = 5.0;

// Collects the body of the file and remembers the lines too long for the host. It keeps a
// reference to the values for their notes, so they must outlive it.
class Lines {
 public:
  explicit Lines(const MasterValues& v) : values(v) {}

  // `keyword` (with its '=') and its value, with `comment` after it.
  void value(const std::string& keyword, const std::string& text, const std::string& comment = "") {
    std::string line = keyword + text;
    // Measured before the comment is added: only the keyword and its value have to fit in what the
    // host reads, and a comment may run past it.
    if (line.size() > kHostLineLength) tooLong.push_back(line);
    if (!comment.empty()) line += "   ! " + comment;
    out += line + "\n";
  }
  // `keyword` written commented: the file does not hold it (`where`), or
  // the note on it says why it is not read.
  void missing(const std::string& keyword, const std::string& where, const std::string& noteKey) {
    // The note's key is separate from the keyword because several keywords can share one reason:
    // NY= is explained by the note on NX=.
    const auto note = values.notes.find(noteKey);
    const std::string why =
        note != values.notes.end() ? note->second : kNotInFile + " (" + where + ")";
    out += "!" + keyword + "   ! " + why + "\n";
  }
  void comment(const std::string& text) { out += "! " + text + "\n"; }

  std::string out;
  std::vector<std::string> tooLong;

 private:
  const MasterValues& values;
};

std::string vectorText(const Vector3& v) {
  std::string text;
  for (size_t i = 0; i < 3; ++i) {
    // Rotations leave rounding residue where a component should vanish; a cosine of 90 degrees
    // near 6e-17 is written as 0 rather than in exponent form.
    const double component = std::fabs(v[i]) < 1e-9 ? 0.0 : v[i];
    text += (i ? " " : "") + XdsInpWriter::number(component);
  }
  return text;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A file directly under the root, such as /a.h5, gives "/" instead of an empty folder name;
  // /data/a.h5 gives /data.
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The beam's polarization where the master gives it; for a synchrotron
// source without it, the usual value as a comment (the host's default, an
// unpolarized beam, is wrong there).
void writePolarization(Lines& lines, const MasterValues& v) {
  // The fraction means nothing without the plane it refers to, so the two are written together or
  // not at all. A note on the fraction comes next and rules out the synchrotron suggestion below.
  if (v.polarizationFraction && v.polarizationNormal) {
    lines.value("FRACTION_OF_POLARIZATION=", XdsInpWriter::number(*v.polarizationFraction),
                "from the beam's incident_polarisation_stokes");
    lines.value("POLARIZATION_PLANE_NORMAL=", vectorText(*v.polarizationNormal));
    return;
  }
  const auto note = v.notes.find("FRACTION_OF_POLARIZATION=");
  if (note != v.notes.end()) {
    lines.out += "!FRACTION_OF_POLARIZATION=   ! " + note->second + "\n";
    return;
  }
  std::string type = v.sourceType.value_or("");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matched in lower case and anywhere in the text, so "Synchrotron X-ray Source" counts. Another
  // source type, or none, adds no line. Past this point sourceType is known to be set, which the
  // dereference below relies on.
  if (type.find("synchrotron") == std::string::npos) return;
  lines.out += "!FRACTION_OF_POLARIZATION=0.99   ! a synchrotron source (\"" + *v.sourceType +
               "\"): polarized in the horizontal plane; check with the beamline\n";
  lines.out += "!POLARIZATION_PLANE_NORMAL=0 1 0   ! the vertical, when y is up\n";
}

// A master without a pixel mask has no pixel masked: the gaps between its
// modules (columns and rows no module covers) as untrusted rectangles, in
// the host's pixel numbers (a rectangle leaves out the pixels strictly
// between its bounds).
void writeUntrustedGaps(Lines& lines, const MasterValues& v) {
  lines.comment("the master file holds no pixel mask: no pixel is masked; give the host the");
  lines.comment(
      "untrusted regions of the detector (UNTRUSTED_RECTANGLE=, _ELLIPSE=, _QUADRILATERAL=)");
  // One module has no gap to a neighbour, and without the frame's size there is nothing to measure
  // gaps against; only the general advice is then written.
  if (v.modules.size() < 2 || v.nx <= 0 || v.ny <= 0) return;
  lines.comment("the gaps between the modules the master describes:");
  // Coverage is projected onto the two axes: a column is covered as soon as one module reaches it
  // at some row, and likewise for rows. A hole is therefore found only if it runs across the whole
  // frame.
  std::vector<bool> columns(static_cast<size_t>(v.nx)), rows(static_cast<size_t>(v.ny));
  for (const MasterValues::Module& m : v.modules) {
    // Clamped to the frame at both ends, so a module that reaches outside it cannot index beyond
    // the vectors.
    for (long x = std::max(0L, m.fastOrigin); x < std::min<long>(v.nx, m.fastOrigin + m.fastSize);
         ++x)
      columns[static_cast<size_t>(x)] = true;
    for (long y = std::max(0L, m.slowOrigin); y < std::min<long>(v.ny, m.slowOrigin + m.slowSize);
         ++y)
      rows[static_cast<size_t>(y)] = true;
  }
  // Hands each uncovered stretch to `emit` as a zero-based, half-open range: first is its first
  // uncovered index, end the one after its last. A stretch at the frame's edge is included.
  auto runs = [](const std::vector<bool>& covered, auto&& emit) {
    for (size_t i = 0; i < covered.size();) {
      if (covered[i]) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < covered.size() && !covered[end]) ++end;
      emit(static_cast<long>(i), static_cast<long>(end));
      i = end;
    }
  };
  // Bounds are exclusive and pixels count from 1, so 0 and the size plus 1 take in the full width
  // or height.
  const std::string width = std::to_string(v.nx + 1), height = std::to_string(v.ny + 1);
  // Zero-based columns 1030 to 1039 arrive as first 1030 and end 1040. They are the host's pixels
  // 1031 to 1040, so the exclusive bounds are 1030 and 1041: first serves unchanged, end needs 1
  // added.
  runs(columns, [&](long first, long end) {
    lines.value("UNTRUSTED_RECTANGLE=",
                std::to_string(first) + " " + std::to_string(end + 1) + " 0 " + height);
  });
  runs(rows, [&](long first, long end) {
    lines.value("UNTRUSTED_RECTANGLE=",
                "0 " + width + " " + std::to_string(first) + " " + std::to_string(end + 1));
  });
}

}  // namespace

// Without the whole-number branch 1048575 would be shown as 1.04858e+06. Below 1e15 a double holds
// every whole number exactly and the digits fit the buffer; larger values and infinities take the
// %.6g form.
std::string XdsInpWriter::number(double value) {
  char text[64];
  // Whole numbers (counts, saturation values) in full; others with 6
  // significant digits, which the stored floats hold.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.6g", value);
  }
  const std::string shown = text;
  return shown == "-0" ? "0" : shown;
}

std::string XdsInpWriter::templateOf(const std::string& master, bool& linkNeeded,
                                     std::string& link) {
  const std::string suffix = "_master.h5";
  linkNeeded = false;
  link.clear();
  if (master.size() > suffix.size() &&
      master.compare(master.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return master.substr(0, master.size() - suffix.size()) + "_??????.h5";
  }
  // A link prefix_master.h5 beside it, prefix its name without the extension.
  const size_t slash = master.rfind('/');
  const size_t dot = master.rfind('.');
  // A dot counts as the start of an extension only after the last slash: in /run.1/scan it belongs
  // to the folder, and the whole path is kept as prefix.
  const std::string prefix = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? master.substr(0, dot)
                                 : master;
  linkNeeded = true;
  link = prefix + suffix;
  return prefix + "_??????.h5";
}

std::string XdsInpWriter::detectorNameOf(const std::string& description) {
  std::string name;
  for (char c : description) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Leading blanks and signs are skipped; the first other character after the word ends it, so
    // "(pixel) array 2" gives PIXEL. The test against 0x80 keeps bytes of multi-byte characters
    // out whatever the locale says.
    if (std::isalnum(u) && u < 0x80) {
      name += static_cast<char>(std::toupper(u));
    } else if (!name.empty()) {
      break;
    }
  }
  return name;
}

// The order of the steps fixes both the order of keywords in the file and that of the edits in its
// heading. Values the host can take a usual setting for are written live with a comment; other
// absent ones are commented out.
XdsInpWriter::Result XdsInpWriter::write(const MasterValues& v, const Request& request) {
  Result result;
  Lines lines(v);
  const std::string d = "/entry/instrument/detector/";

  lines.value("LIB=", request.bundle);
  bool linkNeeded = false;
  std::string link;
  const std::string nameTemplate = templateOf(request.master, linkNeeded, link);
  if (linkNeeded) {
    result.edits.push_back(
        "the master's name does not end in _master.h5, so the host cannot name it by a template: "
        "make a symbolic link to it, ln -s '" +
        request.master + "' '" + link + "'; the template names the link");
  }
  lines.value("NAME_TEMPLATE_OF_DATA_FRAMES=", nameTemplate);

  if (v.frames > 0) {
    const std::string all = "1 " + std::to_string(v.frames);
    lines.value("DATA_RANGE=", all);
    lines.value("SPOT_RANGE=", all);
    // Five frames at most stand in when the oscillation range is absent or zero, as degrees cannot
    // then be turned into frames.
    long background = std::min<long>(v.frames, 5);
    if (v.oscillationRange && std::fabs(*v.oscillationRange) > 0) {
      // 0.1 degrees a frame gives 50 frames. The small addend keeps a quotient that rounding left
      // just under a whole number from losing a frame. At 10 degrees the floor is 0, which the
      // next line raises to 1; it also holds the range within the series.
      background =
          static_cast<long>(std::floor(kBackgroundDegrees / std::fabs(*v.oscillationRange) + 1e-9));
      background = std::max(1L, std::min(background, v.frames));
    }
    lines.value("BACKGROUND_RANGE=", "1 " + std::to_string(background));
  } else {
    // The three ranges all depend on the frame count, so the note on DATA_RANGE= explains each of
    // them.
    for (const char* keyword : {"DATA_RANGE=", "SPOT_RANGE=", "BACKGROUND_RANGE="}) {
      lines.missing(keyword, "nimages, or the data datasets' frames", "DATA_RANGE=");
    }
  }
  lines.out +=
      "!JOB=XYCORR INIT COLSPOT IDXREF DEFPIX INTEGRATE CORRECT   ! the host's default: all\n";
  lines.out +=
      "!MAXIMUM_NUMBER_OF_JOBS=4   ! COLSPOT and INTEGRATE in jobs (1 while SECONDS= waits)\n";
  lines.out += "!MAXIMUM_NUMBER_OF_PROCESSORS=8   ! threads of each job\n";

  const std::string described = v.description
                                    ? "describes the detector as \"" + *v.description + "\""
                                    : "holds no description of the detector";
  const std::string derived = v.description ? detectorNameOf(*v.description) : "";
  // A name from the request wins and asks for no edit. One derived from the description is written
  // live but still listed as an edit, as it is only a suggestion; with neither, the keyword stays
  // commented and is listed too.
  if (!request.detector.empty()) {
    lines.value("DETECTOR=", request.detector);
  } else if (!derived.empty()) {
    lines.value("DETECTOR=", derived,
                "from the master's description \"" + *v.description +
                    "\": check it against the host's list of detector types");
    result.edits.push_back("DETECTOR=" + derived +
                           " is the first word of the master's description: check it against the "
                           "host's list of detector types, or give --detector");
  } else {
    lines.out +=
        "!DETECTOR=   ! give the host's name of the detector type with --detector; "
        "the master file " +
        described + "\n";
    result.edits.push_back("DETECTOR= is written commented: the master file " + described +
                           "; give the host's name of the detector type with --detector");
  }
  lines.value("MINIMUM_VALID_PIXEL_VALUE=", "0");
  if (v.overload) {
    lines.value("OVERLOAD=", number(*v.overload));
  } else {
    lines.missing("OVERLOAD=", d + "saturation_value", "OVERLOAD=");
  }
  lines.value("TRUSTED_REGION=", "0.0 1.41", "the whole frame, corners included");

  // The frame's shape is used only as a pair; if either size is unknown, both keywords are
  // commented out with the note on NX=.
  if (v.nx > 0 && v.ny > 0) {
    lines.value("NX=", std::to_string(v.nx));
    lines.value("NY=", std::to_string(v.ny));
  } else {
    lines.missing("NX=", "the data's frame shape", "NX=");
    lines.missing("NY=", "the data's frame shape", "NX=");
  }
  // Writes one optional number, or its commented keyword with the reason. `where` names the place
  // in the master to mention when no note is found under `note`.
  auto length = [&](const char* keyword, const std::optional<double>& value,
                    const std::string& where, const char* note, const std::string& comment = "") {
    if (value) {
      lines.value(keyword, number(*value), comment);
    } else {
      lines.missing(keyword, where, note);
    }
  };
  length("QX=", v.qx, d + "x_pixel_size", "QX=");
  length("QY=", v.qy, d + "y_pixel_size", "QY=");
  // Says how the origin was obtained. Without transformations it speaks only when ORGX differs
  // from the stored centre by more than 1e-6 pixel, so a centre passed on unchanged gets no
  // comment. Whether this text is empty also decides the comment on the distance.
  const std::string placed =
      v.fromTransformations ? "the foot of the perpendicular, from the detector's transformations"
      : v.orgx && v.storedCentreX && std::fabs(*v.orgx - *v.storedCentreX) > 1e-6
          ? "the foot of the perpendicular, from the stored beam centre"
          : "";
  length("ORGX=", v.orgx, d + "beam_center_x", "ORGX=", placed);
  length("ORGY=", v.orgy, d + "beam_center_y", "ORGY=");
  length(
      "DETECTOR_DISTANCE=", v.distance,
      v.nxmx ? d + "distance, or a translation in its depends_on chain" : d + "detector_distance",
      "DETECTOR_DISTANCE=",
      v.distance && *v.distance < 0
          ? "negative: the detector's normal (x cross y) points towards the crystal"
      : placed.empty() ? ""
                       : "along the detector normal");
  length("X-RAY_WAVELENGTH=", v.wavelength, "/entry/instrument/beam/incident_wavelength",
         "X-RAY_WAVELENGTH=");
  const std::string rotation =
      v.nxmx ? "a rotation in /entry/sample's depends_on chain" : "/entry/sample/goniometer/omega";
  length("OSCILLATION_RANGE=", v.oscillationRange,
         v.nxmx ? rotation : "/entry/sample/goniometer/omega_range_average", "OSCILLATION_RANGE=",
         v.reversedScan ? "the scan decreases: start and rotation axis turned" : "");
  // A starting angle without a note of its own falls back on the one for the oscillation range.
  length("STARTING_ANGLE=", v.startingAngle, rotation,
         v.notes.count("STARTING_ANGLE=") ? "STARTING_ANGLE=" : "OSCILLATION_RANGE=");

  const std::string axisNote =
      v.scanAxis.empty() ? ""
                         : (v.reversedScan ? "reversed: " : "") + ("the vector of " + v.scanAxis);
  // An axis with no scan name is taken as the usual one turned round, and the comment says so.
  // With no axis, 1 0 0 is written live, and its absence does not count towards requiredMissing.
  if (v.rotationAxis) {
    lines.value("ROTATION_AXIS=", vectorText(*v.rotationAxis),
                v.scanAxis.empty() ? "the master file does not say: the host's usual axis, reversed"
                                   : axisNote);
  } else {
    lines.value("ROTATION_AXIS=", "1 0 0", "the master file does not say: the host's usual axis");
  }
  // The detector layout's convention: the beam along z, the detector's
  // axes along x and y; an NXmx master without them is said to lack them.
  const auto beamRead = v.notes.find("INCIDENT_BEAM_DIRECTION=");
  // The default is along z. Only an NXmx master gets a comment on it, since there the direction
  // could have been stored; a note on why it was not read goes before the general wording.
  lines.value("INCIDENT_BEAM_DIRECTION=", vectorText(v.beamDirection.value_or(Vector3{0, 0, 1})),
              v.beamDirection || !v.nxmx  ? ""
              : beamRead != v.notes.end() ? beamRead->second
                                          : "the master file does not say: along z");
  // The two detector axes are taken together or not at all: with only one read, both fall back to
  // 1 0 0 and 0 1 0, so a stored axis is never paired with a default one.
  const bool axes = v.xAxis && v.yAxis;
  const auto axesRead = v.notes.find("DIRECTION_OF_DETECTOR_X-AXIS=");
  const std::string axesNote = axes || !v.nxmx             ? ""
                               : axesRead != v.notes.end() ? axesRead->second
                                                           : "the master file does not say";
  lines.value("DIRECTION_OF_DETECTOR_X-AXIS=", vectorText(axes ? *v.xAxis : Vector3{1, 0, 0}),
              axesNote);
  lines.value("DIRECTION_OF_DETECTOR_Y-AXIS=", vectorText(axes ? *v.yAxis : Vector3{0, 1, 0}),
              axesNote);

  writePolarization(lines, v);

  if (v.sensorThickness) {
    const std::string material = v.sensorMaterial.value_or("");
    // A sensor of unstated material is treated as silicon and gets no comment; another material
    // asks the user for its absorption.
    const bool silicon = !v.sensorMaterial || material == "Si" || material == "Silicon" ||
                         material == "silicon" || material == "SILICON";
    lines.value(
        "SENSOR_THICKNESS=", number(*v.sensorThickness),
        silicon ? ""
                : "a sensor of " + material + ": give the host its absorption (SILICON=) for it");
  } else {
    lines.missing("SENSOR_THICKNESS=", d + "sensor_thickness", "SENSOR_THICKNESS=");
  }
  if (v.nxmx && !v.hasMask) writeUntrustedGaps(lines, v);

  lines.comment("the crystal, when known:");
  lines.out += "!SPACE_GROUP_NUMBER=0   ! 0: unknown\n";
  lines.out += "!UNIT_CELL_CONSTANTS=70 80 90 90 90 90   ! a b c (\xc3\x85) alpha beta gamma\n";
  lines.out += "!FRIEDEL'S_LAW=TRUE   ! FALSE for anomalous data\n";

  // Flags what the host cannot do without. A missing detector name, frame count or overload does
  // not set it, though the first does add an edit.
  result.requiredMissing =
      !v.distance || !v.wavelength || !v.orgx || !v.orgy || !v.oscillationRange || !v.startingAngle;
  // Must follow the last keyword, since tooLong grows with each value written, and come before the
  // heading, which prints these edits. The text after the first '=' is taken as the path, so a
  // later '=' in a file name stays part of it.
  for (const std::string& line : lines.tooLong) {
    const size_t equals = line.find('=');
    const std::string path = line.substr(equals + 1);
    result.edits.push_back(
        "the line " + line.substr(0, equals + 1) + " is " + std::to_string(line.size()) +
        " characters long, and the host reads " + std::to_string(kHostLineLength) +
        " of a line: the path " + path +
        " is too long; make a symbolic link with a short name to its folder (ln -s '" +
        folderOf(path) + "' /short/name) and name the file through it");
  }
  result.warnings = v.warnings;

  // Each edit and warning becomes a comment line here, so the file carries them even when the
  // standard error stream is not kept.
  std::string head;
  head += "! XDS.INP of " + request.master + "\n";
  head += std::string("! written by h5toxds-inp from the master file (") +
          (v.nxmx ? "NXmx" : "detector layout") + ")\n";
  for (const std::string& edit : result.edits) head += "! EDIT BEFORE RUNNING: " + edit + "\n";
  for (const std::string& warning : result.warnings) head += "! WARNING: " + warning + "\n";
  head += "! ORGX/ORGY count pixels as the master's beam centre does (ORGX=beam_center_x for\n";
  head += "! a detector facing the beam); DIALS's export writes them 0.5 larger\n";
  result.text = head + lines.out;
  return result;
}

}  // namespace h5toxds
