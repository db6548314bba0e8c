/*
 * Builds the text of an XDS.INP from the values of a master file and the user's request, plus
 * warnings and a flag for missing essentials. write() works in one pass: each value goes through
 * the Lines helper, which appends to a single growing text, so the order of the calls is the order
 * of the lines in the result. A value that is absent becomes a commented keyword or, for axes and
 * directions, a default. Lines also remembers the lines that are too long, and write() turns these
 * into warnings once the last keyword is out.
 */
#include "inp/XdsInpWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace h5toxds {

namespace {

const std::string kNotInFile = "not in the master file";
// Characters of a line the host reads.
constexpr size_t kHostLineLength = 80;
// The background is taken over the first degrees of the rotation.
constexpr double kBackgroundDegrees = 5.0;

class Lines {
 public:
  explicit Lines(const MasterValues& v) : values(v) {}

  // `keyword` (with its '=') and its value, with `comment` after it.
  void value(const std::string& keyword, const std::string& text, const std::string& comment = "") {
    // The length is taken before the comment is added, so only keyword and value count towards the
    // limit. A line that is too long is still written in full; tooLong only feeds the warnings.
    std::string line = keyword + text;
    if (line.size() > kHostLineLength) tooLong.push_back(line);
    if (!comment.empty()) line += "   ! " + comment;
    out += line + "\n";
  }
  // `keyword` written commented: the file does not hold it (`where`), or
  // the note on it says why it is not read.
  void missing(const std::string& keyword, const std::string& where, const std::string& noteKey) {
    // A note recorded under noteKey takes precedence over the general text with `where`. The key
    // is separate from the keyword because related keywords can share one note, as NY= does with
    // that of NX=.
    const auto note = values.notes.find(noteKey);
    const std::string why =
        note != values.notes.end() ? note->second : kNotInFile + " (" + where + ")";
    out += "!" + keyword + "   ! " + why + "\n";
  }
  void comment(const std::string& text) { out += "! " + text + "\n"; }

  std::string out;
  std::vector<std::string> tooLong;

 private:
  // Held by reference, so the MasterValues must outlive this object; write() uses both within one
  // call.
  const MasterValues& values;
};

// Components smaller than 1e-9 in size are rounding residue of computed vectors and become 0: (1,
// 6e-17, 0) gives "1 0 0" rather than "1 6e-17 0".
std::string vectorText(const Vector3& v) {
  std::string text;
  for (size_t i = 0; i < 3; ++i) {
    const double component = std::fabs(v[i]) < 1e-9 ? 0.0 : v[i];
    text += (i ? " " : "") + XdsInpWriter::number(component);
  }
  return text;
}

// A file directly under the root keeps "/" as its folder, where cutting at the slash would leave
// an empty string: "/a/b.h5" gives "/a", "/b.h5" gives "/".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string XdsInpWriter::number(double value) {
  char text[64];
  // Whole numbers (counts, saturation values) in full; others with 6
  // significant digits, which the stored floats hold.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    // With %.6g a count such as 4294967295 would come out as 4.29497e+09. The bound of 1e15 keeps
    // this form to 15 digits and a sign, well within the buffer.
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.6g", value);
  }
  const std::string shown = text;
  // A negative zero passes the whole-number test and prints as "-0".
  return shown == "-0" ? "0" : shown;
}

std::string XdsInpWriter::templateOf(const std::string& master, bool& linkNeeded,
                                     std::string& link) {
  const std::string suffix = "_master.h5";
  linkNeeded = false;
  link.clear();
  // The size test comes first because the subtraction in compare() would wrap around for a name
  // shorter than the suffix.
  if (master.size() > suffix.size() &&
      master.compare(master.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return master.substr(0, master.size() - suffix.size()) + "_??????.h5";
  }
  // A link prefix_master.h5 beside it, prefix its name without the extension.
  const size_t slash = master.rfind('/');
  const size_t dot = master.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "/d/scan.nxs" gives the
  // prefix "/d/scan", while "/run.1/scan" is kept whole.
  const std::string prefix = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? master.substr(0, dot)
                                 : master;
  linkNeeded = true;
  link = prefix + suffix;
  return prefix + "_??????.h5";
}

XdsInpWriter::Result XdsInpWriter::write(const MasterValues& v, const Request& request) {
  Result result;
  Lines lines(v);
  const std::string d = "/entry/instrument/detector/";
  lines.comment("XDS.INP of " + request.master);
  lines.comment(std::string("written by h5toxds-inp from the master file (") +
                (v.nxmx ? "NXmx" : "detector layout") + ")");

  lines.value("LIB=", request.bundle);
  bool linkNeeded = false;
  std::string link;
  const std::string nameTemplate = templateOf(request.master, linkNeeded, link);
  if (linkNeeded) {
    result.warnings.push_back(
        "the master's name does not end in _master.h5, so the host cannot name it by a template: "
        "make a symbolic link to it, ln -s '" +
        request.master + "' '" + link + "'; the template below names the link");
  }
  lines.value("NAME_TEMPLATE_OF_DATA_FRAMES=", nameTemplate);

  if (v.frames > 0) {
    const std::string all = "1 " + std::to_string(v.frames);
    lines.value("DATA_RANGE=", all);
    lines.value("SPOT_RANGE=", all);
    // Without a usable oscillation range the first 5 frames serve, or all of them if there are
    // fewer.
    long background = std::min<long>(v.frames, 5);
    if (v.oscillationRange && std::fabs(*v.oscillationRange) > 0) {
      // Negative rotation counts by its size, and a range of zero never gets here to be divided
      // by. The 1e-9 keeps a quotient that rounding left just under a whole number from losing a
      // frame. At 0.1 degrees a frame this gives 50.
      background =
          static_cast<long>(std::floor(kBackgroundDegrees / std::fabs(*v.oscillationRange) + 1e-9));
      // At 10 degrees a frame the floor is 0, which is raised to 1; a series of 30 frames at 0.1
      // degrees is cut from 50 to 30.
      background = std::max(1L, std::min(background, v.frames));
    }
    lines.value("BACKGROUND_RANGE=", "1 " + std::to_string(background));
  } else {
    for (const char* keyword : {"DATA_RANGE=", "SPOT_RANGE=", "BACKGROUND_RANGE="}) {
      lines.missing(keyword, "nimages, or the data datasets' frames", "DATA_RANGE=");
    }
  }

  const std::string described = v.description
                                    ? "describes the detector as \"" + *v.description + "\""
                                    : "holds no description of the detector";
  if (!request.detector.empty()) {
    lines.value("DETECTOR=", request.detector);
  } else {
    // Written without missing(), because this value comes from the request and not from the master
    // file; the file's own description is quoted as a help in choosing it.
    lines.out +=
        "!DETECTOR=   ! give the host's name of the detector type with --detector; "
        "the master file " +
        described + "\n";
    result.warnings.push_back(
        "no --detector given: DETECTOR= is written commented; the master file " + described);
  }
  lines.value("MINIMUM_VALID_PIXEL_VALUE=", "0");
  if (v.overload) {
    lines.value("OVERLOAD=", number(*v.overload));
  } else {
    lines.missing("OVERLOAD=", d + "saturation_value", "OVERLOAD=");
  }

  // The two sizes are written together or not at all: one that is not positive leaves both
  // commented.
  if (v.nx > 0 && v.ny > 0) {
    lines.value("NX=", std::to_string(v.nx));
    lines.value("NY=", std::to_string(v.ny));
  } else {
    lines.missing("NX=", "the data's frame shape", "NX=");
    lines.missing("NY=", "the data's frame shape", "NX=");
  }
  // Serves angles as well as lengths. Each value is tested on its own, so QX= may be written while
  // QY= is commented, but the members of a pair look up the same note.
  auto length = [&](const char* keyword, const std::optional<double>& value,
                    const std::string& where, const char* note) {
    if (value) {
      lines.value(keyword, number(*value));
    } else {
      lines.missing(keyword, where, note);
    }
  };
  length("QX=", v.qx, d + "x_pixel_size", "QX=");
  length("QY=", v.qy, d + "y_pixel_size", "QX=");
  length("ORGX=", v.orgx, d + "beam_center_x", "ORGX=");
  length("ORGY=", v.orgy, d + "beam_center_y", "ORGX=");
  length(
      "DETECTOR_DISTANCE=", v.distance,
      v.nxmx ? d + "distance, or a translation in its depends_on chain" : d + "detector_distance",
      "DETECTOR_DISTANCE=");
  length("X-RAY_WAVELENGTH=", v.wavelength, "/entry/instrument/beam/incident_wavelength",
         "X-RAY_WAVELENGTH=");
  const std::string rotation =
      v.nxmx ? "a rotation in /entry/sample's depends_on chain" : "/entry/sample/goniometer/omega";
  length("OSCILLATION_RANGE=", v.oscillationRange,
         v.nxmx ? rotation : "/entry/sample/goniometer/omega_range_average", "OSCILLATION_RANGE=");
  length("STARTING_ANGLE=", v.startingAngle, rotation, "OSCILLATION_RANGE=");

  if (v.rotationAxis) {
    lines.value("ROTATION_AXIS=", vectorText(*v.rotationAxis),
                v.scanAxis.empty() ? "" : "the vector of " + v.scanAxis);
  } else {
    // Unlike missing(), this writes an active line, so the host will use the default; the comment
    // after it tells the user that it was assumed.
    lines.value("ROTATION_AXIS=", "1 0 0", "the master file does not say: the host's usual axis");
  }
  // The detector layout's convention: the beam along z, the detector's
  // axes along x and y; an NXmx master without them is said to lack them.
  const auto beamRead = v.notes.find("INCIDENT_BEAM_DIRECTION=");
  // The comment is left out when the direction was read, or when the layout is not NXmx and z is
  // its convention. Otherwise a recorded note is preferred to the general text.
  lines.value("INCIDENT_BEAM_DIRECTION=", vectorText(v.beamDirection.value_or(Vector3{0, 0, 1})),
              v.beamDirection || !v.nxmx  ? ""
              : beamRead != v.notes.end() ? beamRead->second
                                          : "the master file does not say: along z");
  // Both axes must have been read, or both defaults are used; pairing a read axis with a default
  // one could give two that are not perpendicular.
  const bool axes = v.xAxis && v.yAxis;
  const auto axesRead = v.notes.find("DIRECTION_OF_DETECTOR_X-AXIS=");
  const std::string axesNote = axes || !v.nxmx             ? ""
                               : axesRead != v.notes.end() ? axesRead->second
                                                           : "the master file does not say";
  lines.value("DIRECTION_OF_DETECTOR_X-AXIS=", vectorText(axes ? *v.xAxis : Vector3{1, 0, 0}),
              axesNote);
  lines.value("DIRECTION_OF_DETECTOR_Y-AXIS=", vectorText(axes ? *v.yAxis : Vector3{0, 1, 0}),
              axesNote);

  if (v.sensorThickness) {
    const std::string material = v.sensorMaterial.value_or("");
    // A material that is not stated is treated as silicon and draws no comment. The spellings are
    // compared exactly, so any other one is named in the comment.
    const bool silicon = !v.sensorMaterial || material == "Si" || material == "Silicon" ||
                         material == "silicon" || material == "SILICON";
    lines.value(
        "SENSOR_THICKNESS=", number(*v.sensorThickness),
        silicon ? ""
                : "a sensor of " + material + ": give the host its absorption (SILICON=) for it");
  } else {
    lines.missing("SENSOR_THICKNESS=", d + "sensor_thickness", "SENSOR_THICKNESS=");
  }

  // Only these six values count; a missing detector name, frame count or pixel size does not set
  // the flag. The text is complete in either case, with the gaps commented.
  result.requiredMissing =
      !v.distance || !v.wavelength || !v.orgx || !v.orgy || !v.oscillationRange || !v.startingAngle;
  for (const std::string& line : lines.tooLong) {
    // The first '=' ends the keyword, so a later one inside a path stays with the path. Since the
    // keyword counts too, LIB= leaves 76 characters for its path and NAME_TEMPLATE_OF_DATA_FRAMES=
    // leaves 51.
    const size_t equals = line.find('=');
    const std::string path = line.substr(equals + 1);
    result.warnings.push_back(
        "the line " + line.substr(0, equals + 1) + " is " + std::to_string(line.size()) +
        " characters long, and the host reads " + std::to_string(kHostLineLength) +
        " of a line: the path " + path +
        " is too long; make a symbolic link with a short name to its folder (ln -s '" +
        folderOf(path) + "' /short/name) and name the file through it");
  }
  result.text = lines.out;
  return result;
}

}  // namespace h5toxds
