"""Master files of known geometry for the XDS.INP writer, under inp/: the
detector layout with its values in every spelling of units writers use, one
with values missing or in units not known, and NXmx masters whose geometry
lies in depends_on chains of transformations (a scan axis among constant
rotations, detector axes rotated, the distance as a translation, the
wavelength at the monochromator, the beam tilted).

Facts (the values in the host's units, worked out here from the numbers
stored):
  inpmaster FILE STATUS            h5toxds-inp's exit status for the master
  inpvalue  FILE KEYWORD VALUE     VALUE: the space-separated numbers of the
                                   keyword (with its '='), or "!" where the
                                   line is written commented
  inpnote   FILE KEYWORD TEXT      the keyword's line holds TEXT
  inpquiet  FILE KEYWORD           the keyword's line holds no comment
  inpline   FILE TEXT              the input holds the line TEXT
  inpwarning FILE TEXT             the tool's standard error holds TEXT (only
                                   the masters with such lines warn about the
                                   beam centre)"""
import os

import h5py
import numpy as np

FOLDER = "inp"


def _put(group, name, value, dtype, units=None, text_units=False, **attrs):
    """A dataset with its units attribute: as fixed-length bytes, or with
    text_units as a variable-length string (h5py's own str)."""
    dataset = group.create_dataset(name, data=np.array(value, dtype=dtype))
    if units is not None:
        dataset.attrs["units"] = units if text_units else np.bytes_(units.encode())
    for key, attr in attrs.items():
        dataset.attrs[key] = attr
    return dataset


def _text(group, name, value, variable=True):
    group.create_dataset(name, data=value if variable else np.bytes_(value.encode()))


def _transformation(group, name, kind, vector, values, units, depends_on, offset=None,
                    offset_units=None):
    dataset = group.create_dataset(name, data=np.array(values, dtype="f8"))
    dataset.attrs["transformation_type"] = kind
    dataset.attrs["vector"] = np.array(vector, dtype="f8")
    dataset.attrs["units"] = units
    dataset.attrs["depends_on"] = depends_on
    if offset is not None:
        dataset.attrs["offset"] = np.array(offset, dtype="f8")
    if offset_units is not None:
        dataset.attrs["offset_units"] = offset_units
    return dataset


def _rotated(vector, axis, degrees):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    v = np.asarray(vector, float)
    a = np.radians(degrees)
    return v * np.cos(a) + np.cross(axis, v) * np.sin(a) + axis * np.dot(axis, v) * (1 - np.cos(a))


def _frames_dataset(group, name, frames, height, width):
    group.create_dataset(name, data=np.zeros((frames, height, width), dtype="u2"))


class _Facts:
    def __init__(self, manifest, relative):
        self.manifest, self.relative = manifest, relative

    def status(self, status):
        self.manifest.add("inpmaster", self.relative, status)

    def value(self, keyword, *numbers):
        self.manifest.add("inpvalue", self.relative, keyword, " ".join(f"{n:.9g}" for n in numbers))

    def missing(self, *keywords):
        for keyword in keywords:
            self.manifest.add("inpvalue", self.relative, keyword, "!")

    def note(self, keyword, text):
        self.manifest.add("inpnote", self.relative, keyword, text)

    def line(self, text):
        self.manifest.add("inpline", self.relative, text)

    def quiet(self, *keywords):
        for keyword in keywords:
            self.manifest.add("inpquiet", self.relative, keyword)

    def common_axes(self):
        self.value("ROTATION_AXIS=", 1, 0, 0)
        self.value("INCIDENT_BEAM_DIRECTION=", 0, 0, 1)
        self.value("DIRECTION_OF_DETECTOR_X-AXIS=", 1, 0, 0)
        self.value("DIRECTION_OF_DETECTOR_Y-AXIS=", 0, 1, 0)


def _layout_si(manifest):
    """The detector layout, SI units as fixed-length and variable-length strings."""
    relative = f"{FOLDER}/layout_si_master.h5"
    facts = _Facts(manifest, relative)
    with h5py.File(manifest.path(relative), "w") as f:
        d = f.create_group("entry/instrument/detector")
        _put(d, "x_pixel_size", 75e-6, "f4", "m")
        _put(d, "y_pixel_size", 75e-6, "f8", "m", text_units=True)
        _put(d, "beam_center_x", 1234.5, "f4", "pixel")
        _put(d, "beam_center_y", 1111.25, "f8", "pixels", text_units=True)
        _put(d, "detector_distance", 0.1234, "f8", "m")
        _put(d, "saturation_value", 123456, "u4")
        _put(d, "sensor_thickness", 450e-6, "f4", "m")
        _text(d, "sensor_material", "Si", variable=False)
        _text(d, "description", "pixel array, 2 modules", variable=False)
        s = d.create_group("detectorSpecific")
        _put(s, "nimages", 6, "u4")
        _put(s, "ntrigger", 2, "u4")
        _put(s, "countrate_correction_count_cutoff", 99999, "u4")
        _put(f, "entry/instrument/beam/incident_wavelength", 0.97625, "f4", "angstrom")
        g = f.create_group("entry/sample/goniometer")
        _put(g, "omega", 12.5 + 0.1 * np.arange(12), "f8", "degrees")
        _put(g, "omega_range_average", 0.1, "f4", "deg")
        _frames_dataset(f.create_group("entry/data"), "data_000001", 12, 30, 40)
    facts.status(0)
    facts.value("DATA_RANGE=", 1, 12)
    facts.value("BACKGROUND_RANGE=", 1, 12)  # 5 degrees are 50 frames; the series has 12
    facts.value("NX=", 40)
    facts.value("NY=", 30)
    facts.value("QX=", 75e-6 * 1e3)
    facts.value("QY=", 75e-6 * 1e3)
    facts.value("ORGX=", 1234.5)
    facts.value("ORGY=", 1111.25)
    facts.value("DETECTOR_DISTANCE=", 0.1234 * 1e3)
    facts.value("X-RAY_WAVELENGTH=", np.float32(0.97625))
    facts.value("OSCILLATION_RANGE=", np.float32(0.1))
    facts.value("STARTING_ANGLE=", 12.5)
    facts.value("OVERLOAD=", 123456)
    facts.value("SENSOR_THICKNESS=", np.float32(450e-6) * 1e3)
    facts.value("MINIMUM_VALID_PIXEL_VALUE=", 0)
    facts.common_axes()
    facts.note("ROTATION_AXIS=", "the master file does not say")
    facts.quiet("SENSOR_THICKNESS=", "INCIDENT_BEAM_DIRECTION=", "DIRECTION_OF_DETECTOR_X-AXIS=")


def _layout_units(manifest):
    """The detector layout in other units: um, µm, mm, nm, rad; a length as
    the beam centre; no saturation value; a sensor that is not silicon."""
    relative = f"{FOLDER}/layout_units_master.h5"
    facts = _Facts(manifest, relative)
    start, step = 0.5, np.radians(0.5)
    with h5py.File(manifest.path(relative), "w", libver="latest") as f:
        d = f.create_group("entry/instrument/detector")
        _put(d, "x_pixel_size", 172, "f4", "um", text_units=True)
        _put(d, "y_pixel_size", 0.172, "f8", "mm")
        _put(d, "beam_center_x", 12.04, "f8", "mm", text_units=True)
        _put(d, "beam_center_y", 8600, "f8", "\u00b5m", text_units=True)
        _put(d, "detector_distance", 250, "f4", "mm")
        _put(d, "sensor_thickness", 1, "f4", "mm")
        _text(d, "sensor_material", "CdTe")
        s = d.create_group("detectorSpecific")
        _put(s, "nimages", 4, "u8")
        _put(s, "countrate_correction_count_cutoff", 3000000, "u4")
        _put(f, "entry/instrument/beam/incident_wavelength", 0.12, "f8", "nm", text_units=True)
        g = f.create_group("entry/sample/goniometer")
        _put(g, "omega", start + step * np.arange(4), "f8", "rad", text_units=True)
        _put(g, "omega_range_average", step, "f8", "rad")
        _frames_dataset(f.create_group("entry/data"), "data_000001", 4, 20, 16)
    facts.status(0)
    facts.value("DATA_RANGE=", 1, 4)
    facts.value("BACKGROUND_RANGE=", 1, 4)
    facts.value("NX=", 16)
    facts.value("NY=", 20)
    facts.value("QX=", np.float32(172) * 1e-3)
    facts.value("QY=", 0.172)
    facts.value("ORGX=", 12.04 / (np.float32(172) * 1e-3))
    facts.value("ORGY=", 8600e-3 / 0.172)
    facts.value("DETECTOR_DISTANCE=", 250)
    facts.value("X-RAY_WAVELENGTH=", 1.2)
    facts.value("OSCILLATION_RANGE=", 0.5)
    facts.value("STARTING_ANGLE=", np.degrees(start))
    facts.value("OVERLOAD=", 3000000)
    facts.note("OVERLOAD=", "OVERLOAD=3000000")  # a whole number in full
    facts.value("SENSOR_THICKNESS=", 1)
    facts.common_axes()
    facts.note("SENSOR_THICKNESS=", "CdTe")


def _layout_missing(manifest):
    """The detector layout without nimages, the distance, the wavelength, the
    rotation, the saturation values and the sensor; the beam centre in units
    not known."""
    relative = f"{FOLDER}/layout_missing_master.h5"
    facts = _Facts(manifest, relative)
    with h5py.File(manifest.path(relative), "w") as f:
        d = f.create_group("entry/instrument/detector")
        _put(d, "x_pixel_size", 75e-6, "f4", "m")
        _put(d, "y_pixel_size", 75e-6, "f4", "m")
        _put(d, "beam_center_x", 10, "f4", "furlong")
        _put(d, "beam_center_y", 10, "f4", "pixel")
        # No nimages: the frames are counted in the data datasets.
        _put(d.create_group("detectorSpecific"), "x_pixels_in_detector", 8, "u4")
        data = f.create_group("entry/data")
        _frames_dataset(data, "data_000001", 2, 8, 8)
        _frames_dataset(data, "data_000002", 1, 8, 8)
    facts.status(1)
    facts.value("DATA_RANGE=", 1, 3)
    facts.value("QX=", np.float32(75e-6) * 1e3)
    # The unknown unit of beam_center_x blames beam_center_x alone.
    facts.value("ORGY=", 10)
    facts.missing("ORGX=", "DETECTOR_DISTANCE=", "X-RAY_WAVELENGTH=", "OSCILLATION_RANGE=",
                  "STARTING_ANGLE=", "OVERLOAD=", "SENSOR_THICKNESS=")
    facts.note("DETECTOR_DISTANCE=", "not in the master file")
    facts.note("ORGX=", "furlong")


def _nxmx_chain(manifest):
    """NXmx: the scan axis phi among constant rotations (chi, omega), detector
    axes rotated about the beam, the distance a translation of the detector,
    the wavelength at the monochromator, offsets in mm."""
    relative = f"{FOLDER}/nxmx_chain_master.h5"
    facts = _Facts(manifest, relative)
    frames, start, step = 10, 10.0, 0.2
    det_rotation = 30.0
    with h5py.File(manifest.path(relative), "w", libver="latest") as f:
        entry = f.create_group("entry")
        _text(entry, "definition", "NXmx")
        _frames_dataset(entry.create_group("data"), "data", frames, 12, 20)
        d = entry.create_group("instrument/detector")
        _put(d, "x_pixel_size", 0.075, "f8", "mm", text_units=True)
        _put(d, "y_pixel_size", 0.075, "f8", "mm", text_units=True)
        _put(d, "beam_center_x", 100.5, "f8", "pixels", text_units=True)
        _put(d, "beam_center_y", 80.25, "f4", "pixel", text_units=True)
        _put(d, "saturation_value", 30000, "i4")
        _put(d, "sensor_thickness", 320, "f8", "um", text_units=True)
        _text(d, "sensor_material", "Silicon")
        _text(d, "description", "NXmx test detector")
        _text(d, "depends_on", "/entry/instrument/detector/transformations/det_z")
        t = d.create_group("transformations")
        _transformation(t, "det_z", "translation", [0, 0, 1], [0.2], "m", "det_rot")
        _transformation(t, "det_rot", "rotation", [0, 0, 1], [det_rotation], "deg", ".")
        m = d.create_group("module")
        _transformation(m, "module_offset", "translation", [1, 0, 0], [0.0], "mm",
                        "/entry/instrument/detector/transformations/det_z",
                        offset=[7.5, 6.0, 0], offset_units="mm")
        _transformation(m, "fast_pixel_direction", "translation", [-1, 0, 0], [0.075], "mm",
                        "module_offset", offset=[0, 0, 0], offset_units="mm")
        _transformation(m, "slow_pixel_direction", "translation", [0, -1, 0], [0.075], "mm",
                        "module_offset", offset=[0, 0, 0], offset_units="mm")
        _put(entry, "instrument/monochromator/wavelength", 0.0979, "f8", "nm", text_units=True)
        sample = entry.create_group("sample")
        _text(sample, "depends_on", "/entry/sample/transformations/phi")
        t = sample.create_group("transformations")
        _transformation(t, "phi", "rotation", [-1, 0, 0], start + step * np.arange(frames), "deg",
                        "chi")
        _put(t, "phi_increment_set", step, "f8", "deg", text_units=True)
        _transformation(t, "chi", "rotation", [0, 0, 1], [90.0], "deg", "omega")
        _transformation(t, "omega", "rotation", [-1, 0, 0], [0.0], "deg", ".")
    facts.status(0)
    facts.value("DATA_RANGE=", 1, frames)
    facts.value("BACKGROUND_RANGE=", 1, frames)
    facts.value("NX=", 20)
    facts.value("NY=", 12)
    facts.value("QX=", 0.075)
    # The first pixel at (7.5, 6) mm, the pixel directions -x and -y (turned
    # about the beam): the foot of the perpendicular is 100, 80 pixels from
    # it, within a pixel of the stored beam centre.
    facts.value("ORGX=", 100)
    facts.value("ORGY=", 80)
    facts.value("DETECTOR_DISTANCE=", 200)
    facts.note("ORGX=", "from the detector's transformations")
    facts.value("X-RAY_WAVELENGTH=", 0.979)
    facts.value("OSCILLATION_RANGE=", step)
    facts.value("STARTING_ANGLE=", start)
    # phi turned by chi (90 degrees about z) and omega (0).
    facts.value("ROTATION_AXIS=", *_rotated([-1, 0, 0], [0, 0, 1], 90.0))
    facts.value("INCIDENT_BEAM_DIRECTION=", 0, 0, 1)
    facts.value("DIRECTION_OF_DETECTOR_X-AXIS=", *_rotated([-1, 0, 0], [0, 0, 1], det_rotation))
    facts.value("DIRECTION_OF_DETECTOR_Y-AXIS=", *_rotated([0, -1, 0], [0, 0, 1], det_rotation))
    facts.value("OVERLOAD=", 30000)
    facts.value("SENSOR_THICKNESS=", 0.32)
    facts.note("ROTATION_AXIS=", "/entry/sample/transformations/phi")
    facts.note("INCIDENT_BEAM_DIRECTION=", "the master file does not say")
    facts.quiet("SENSOR_THICKNESS=", "DIRECTION_OF_DETECTOR_X-AXIS=", "DIRECTION_OF_DETECTOR_Y-AXIS=")


def _nxmx_named(manifest):
    """NXmx not named *_master.h5, with a detectorSpecific group holding
    nimages only: a two-theta arm under the module, the beam tilted, omega in
    radians without an increment set; no saturation value, no sensor."""
    relative = f"{FOLDER}/nxmx_named.h5"
    facts = _Facts(manifest, relative)
    two_theta, tilt = 20.0, 0.5
    omega = np.radians(45.0) + np.radians(0.25) * np.arange(8)
    with h5py.File(manifest.path(relative), "w") as f:
        entry = f.create_group("entry")
        _text(entry, "definition", "NXmx", variable=False)
        _frames_dataset(entry.create_group("data"), "data_000001", 8, 10, 14)
        d = entry.create_group("instrument/detector")
        _put(d, "x_pixel_size", 75e-6, "f4", "m")
        _put(d, "y_pixel_size", 75e-6, "f4", "m")
        _put(d, "beam_center_x", 7.0, "f4", "pixel")
        _put(d, "beam_center_y", 5.0, "f4", "pixel")
        _put(d, "distance", 0.15, "f8", "m")
        _put(d, "detectorSpecific/nimages", 8, "u4")
        _text(d, "depends_on", "/entry/instrument/detector/two_theta")
        _transformation(d, "two_theta", "rotation", [0, 1, 0], [two_theta], "deg", ".")
        m = d.create_group("module")
        _transformation(m, "fast_pixel_direction", "translation", [1, 0, 0], [75e-6], "m",
                        "../two_theta")
        _transformation(m, "slow_pixel_direction", "translation", [0, 1, 0], [75e-6], "m",
                        "../two_theta")
        beam = entry.create_group("instrument/beam")
        _put(beam, "incident_wavelength", 1.5, "f8", "\u00c5", text_units=True)
        _text(beam, "depends_on", "/entry/instrument/beam/tilt")
        _transformation(beam, "tilt", "rotation", [1, 0, 0], [tilt], "deg", ".")
        sample = entry.create_group("sample")
        _text(sample, "depends_on", "/entry/sample/omega")
        _transformation(sample, "omega", "rotation", [1, 0, 0], omega, "rad", ".")
    facts.status(3)  # named by a link only
    facts.value("DATA_RANGE=", 1, 8)
    facts.value("BACKGROUND_RANGE=", 1, 8)
    facts.value("NX=", 14)
    facts.value("NY=", 10)
    # No translation in the detector's chain: the stored centre is where the
    # tilted beam meets the detector on the two-theta arm, 150 mm from the
    # crystal; ORGX/ORGY and the distance are the foot of the perpendicular.
    beam = _rotated([0, 0, 1], [1, 0, 0], tilt)
    fast = _rotated([1, 0, 0], [0, 1, 0], two_theta)
    slow = _rotated([0, 1, 0], [0, 1, 0], two_theta)
    normal = np.cross(fast, slow)
    hit = 150 * beam
    along = np.dot(hit, normal)
    foot = along * normal - hit
    pixel = float(np.float32(75e-6)) * 1e3
    facts.value("DETECTOR_DISTANCE=", along)
    facts.value("ORGX=", 7 + np.dot(foot, fast) / pixel)
    facts.value("ORGY=", 5 + np.dot(foot, slow) / pixel)
    facts.value("X-RAY_WAVELENGTH=", 1.5)
    facts.value("OSCILLATION_RANGE=", 0.25)
    facts.value("STARTING_ANGLE=", 45.0)
    facts.value("ROTATION_AXIS=", 1, 0, 0)
    facts.value("INCIDENT_BEAM_DIRECTION=", *_rotated([0, 0, 1], [1, 0, 0], tilt))
    facts.value("DIRECTION_OF_DETECTOR_X-AXIS=", *_rotated([1, 0, 0], [0, 1, 0], two_theta))
    facts.value("DIRECTION_OF_DETECTOR_Y-AXIS=", *_rotated([0, 1, 0], [0, 1, 0], two_theta))
    facts.missing("OVERLOAD=", "SENSOR_THICKNESS=")
    facts.quiet("INCIDENT_BEAM_DIRECTION=", "DIRECTION_OF_DETECTOR_X-AXIS=")


def _nxmx_modules(manifest):
    """NXmx without a pixel mask, its detector in four modules of 10 x 8
    pixels (data_origin, data_size) with gaps of 2 columns and 3 rows; the
    polarization as Stokes parameters in a form not read; a source that is
    no synchrotron."""
    relative = f"{FOLDER}/nxmx_modules_master.h5"
    facts = _Facts(manifest, relative)
    with h5py.File(manifest.path(relative), "w") as f:
        entry = f.create_group("entry")
        _text(entry, "definition", "NXmx")
        _frames_dataset(entry.create_group("data"), "data", 2, 19, 22)
        d = entry.create_group("instrument/detector")
        _put(d, "x_pixel_size", 75, "f8", "um", text_units=True)
        _put(d, "y_pixel_size", 75, "f8", "um", text_units=True)
        _put(d, "beam_center_x", 11, "f8", "pixels", text_units=True)
        _put(d, "beam_center_y", 9.5, "f8", "pixels", text_units=True)
        _put(d, "distance", 90, "f8", "mm", text_units=True)
        _text(d, "description", "4-module test array")
        for row in range(2):
            for column in range(2):
                m = d.create_group(f"module_{row}{column}")
                m.create_dataset("data_origin", data=np.array([row * 11, column * 12], "i4"))
                m.create_dataset("data_size", data=np.array([8, 10], "i4"))
                _transformation(m, "fast_pixel_direction", "translation", [-1, 0, 0], [0.075],
                                "mm", ".")
                _transformation(m, "slow_pixel_direction", "translation", [0, -1, 0], [0.075],
                                "mm", ".")
        beam = entry.create_group("instrument/beam")
        _put(beam, "incident_wavelength", 1.0, "f8", "angstrom", text_units=True)
        _put(beam, "incident_polarisation_stokes", [1.0, 0.5], "f8")
        _text(entry.create_group("source"), "type", "Rotating Anode X-ray")
        sample = entry.create_group("sample")
        _text(sample, "depends_on", "/entry/sample/omega")
        _transformation(sample, "omega", "rotation", [-1, 0, 0], [0.0, 0.1], "deg", ".")
    facts.status(0)  # runnable: the test names the detector
    facts.value("ORGX=", 11)
    facts.value("ORGY=", 9.5)
    facts.value("DETECTOR_DISTANCE=", 90)
    facts.value("QX=", 0.075)
    facts.line("! the master file holds no pixel mask: no pixel is masked; give the host the")
    # Columns 10 and 11 (0-based), rows 8 to 10: the host's pixels strictly
    # between the bounds.
    facts.line("UNTRUSTED_RECTANGLE=10 13 0 20")
    facts.line("UNTRUSTED_RECTANGLE=0 23 8 12")
    facts.note("FRACTION_OF_POLARIZATION=",
               "/entry/instrument/beam/incident_polarisation_stokes: not Stokes parameters")


def _nxmx_facing(manifest):
    """NXmx whose pixel directions, +x and -y, make a normal (x cross y)
    that points back at the crystal: the distance is negative; its module
    starts at pixel (3, 2) of the frame."""
    relative = f"{FOLDER}/nxmx_facing_master.h5"
    facts = _Facts(manifest, relative)
    with h5py.File(manifest.path(relative), "w") as f:
        entry = f.create_group("entry")
        _text(entry, "definition", "NXmx")
        _frames_dataset(entry.create_group("data"), "data", 2, 6, 8)
        d = entry.create_group("instrument/detector")
        _put(d, "x_pixel_size", 0.075, "f8", "mm", text_units=True)
        _put(d, "y_pixel_size", 0.075, "f8", "mm", text_units=True)
        _put(d, "pixel_mask", np.zeros((6, 8)), "u4")
        _text(d, "depends_on", "/entry/instrument/detector/det_z")
        _transformation(d, "det_z", "translation", [0, 0, 1], [100], "mm", ".")
        m = d.create_group("module")
        # The module's first pixel is pixel (3, 2) of the frame.
        m.create_dataset("data_origin", data=np.array([2, 3], "i4"))
        m.create_dataset("data_size", data=np.array([4, 5], "i4"))
        _transformation(m, "module_offset", "translation", [1, 0, 0], [0], "mm", "../det_z",
                        offset=[-7.5, 7.5, 0], offset_units="mm")
        _transformation(m, "fast_pixel_direction", "translation", [1, 0, 0], [0.075], "mm",
                        "module_offset")
        _transformation(m, "slow_pixel_direction", "translation", [0, -1, 0], [0.075], "mm",
                        "module_offset")
        _put(entry, "instrument/beam/incident_wavelength", 1.0, "f8", "angstrom")
        sample = entry.create_group("sample")
        _text(sample, "depends_on", "/entry/sample/omega")
        _transformation(sample, "omega", "rotation", [-1, 0, 0], [0.0, 0.1], "deg", ".")
    facts.status(0)
    facts.value("DETECTOR_DISTANCE=", -100)
    facts.value("ORGX=", 103)
    facts.value("ORGY=", 102)
    facts.note("DETECTOR_DISTANCE=", "points towards the crystal")


def _layout_blame(manifest):
    """The detector layout with omega in units not known and the sensor's
    material stored as a number: each blames its own dataset, the range
    (decreasing) and the thickness beside them are written."""
    relative = f"{FOLDER}/layout_blame_master.h5"
    facts = _Facts(manifest, relative)
    with h5py.File(manifest.path(relative), "w") as f:
        d = f.create_group("entry/instrument/detector")
        _put(d, "x_pixel_size", 75e-6, "f4", "m")
        _put(d, "y_pixel_size", 75e-6, "f4", "m")
        _put(d, "beam_center_x", 4, "f4", "pixel")
        _put(d, "beam_center_y", 3, "f4", "pixel")
        _put(d, "detector_distance", 0.1, "f8", "m")
        _put(d, "sensor_thickness", 450e-6, "f4", "m")
        _put(d, "sensor_material", 14, "u1")
        _put(d.create_group("detectorSpecific"), "nimages", 2, "u4")
        _put(f, "entry/instrument/beam/incident_wavelength", 1.0, "f4", "angstrom")
        g = f.create_group("entry/sample/goniometer")
        _put(g, "omega", [1.0, 1.5], "f8", "furlong")
        _put(g, "omega_range_average", -0.5, "f4", "deg")
        _frames_dataset(f.create_group("entry/data"), "data_000001", 2, 6, 8)
    facts.status(1)
    # A decreasing scan: a positive range about the host's usual axis reversed.
    facts.value("OSCILLATION_RANGE=", 0.5)
    facts.value("ROTATION_AXIS=", -1, 0, 0)
    facts.note("ROTATION_AXIS=", "the host's usual axis, reversed")
    facts.missing("STARTING_ANGLE=")
    facts.note("STARTING_ANGLE=", "/entry/sample/goniometer/omega in units 'furlong'")
    facts.value("SENSOR_THICKNESS=", np.float32(450e-6) * 1e3)


def write(manifest):
    os.makedirs(manifest.path(FOLDER))
    writers = (_layout_si, _layout_units, _layout_missing, _nxmx_chain, _nxmx_named,
               _nxmx_modules, _nxmx_facing, _layout_blame)
    for writer in writers:
        writer(manifest)
    return {"inp masters": len(writers)}
