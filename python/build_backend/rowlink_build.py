"""A build backend (PEP 517) for the rowlink package that needs only the standard
library: it writes a wheel of the pure-Python package beside this folder."""

import base64
import hashlib
import os
import zipfile

NAME = "rowlink"
VERSION = "1.0.0"
SUMMARY = "Run SQL on a tessaly gateway (DB-API 2.0, standard library only)"
TAG = "py3-none-any"

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
            "Requires-Python: >=3.8\n" % (NAME, VERSION, SUMMARY)).encode()


def _wheel_file():
    return ("Wheel-Version: 1.0\nGenerator: rowlink_build\nRoot-Is-Purelib: true\n"
            "Tag: %s\n" % TAG).encode()


def _package_files():
    package = os.path.join(_ROOT, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            yield "%s/%s" % (NAME, name), os.path.join(package, name)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _DIST_INFO)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "wb") as f:
        f.write(_metadata())
    with open(os.path.join(folder, "WHEEL"), "wb") as f:
        f.write(_wheel_file())
    return _DIST_INFO


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    filename = "%s-%s-%s.whl" % (NAME, VERSION, TAG)
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        entries = [(path, open(source, "rb").read()) for path, source in _package_files()]
        entries.append((_DIST_INFO + "/METADATA", _metadata()))
        entries.append((_DIST_INFO + "/WHEEL", _wheel_file()))
        for path, data in entries:
            wheel.writestr(path, data)
            record.append(_record_line(path, data))
        record.append(_DIST_INFO + "/RECORD,,\n")
        wheel.writestr(_DIST_INFO + "/RECORD", "".join(record))
    return filename
