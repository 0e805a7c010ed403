"""Reads the server's answer, in whichever of its three forms it comes.

- The server's own writer (a `result` element whose first row names its columns):
  every value is text; a null and an empty text are written alike and both read as None.
- The converted form (every `column` named after its attribute): values are text, a
  column that is null in a row is missing there and reads as None; the columns come in
  ascending order of name, not in the query's order, and a column that is null in every
  row cannot be seen at all. Fields whose names are not plain XML names appear under
  substitutes such as "c0".
- The pass-through form (the persisted recordset with its schema): columns in the
  query's order under their real names, values typed from the schema.
"""

import datetime
import decimal
import re
import xml.etree.ElementTree as ElementTree

from .exceptions import DatabaseError, OperationalError, ProgrammingError


class Column:
    """One column of an answer: its name, a type code (see the module's type objects),
    and whether it may hold a null (None when the form does not say)."""

    __slots__ = ("name", "type_code", "null_ok")

    def __init__(self, name, type_code, null_ok=None):
        self.name = name
        self.type_code = type_code
        self.null_ok = null_ok


class Answer:
    """What a successful answer holds: `columns` (a list of Column, empty when the answer
    had no rows) and `rows` (a list of tuples in column order)."""

    __slots__ = ("columns", "rows")

    def __init__(self, columns, rows):
        self.columns = columns
        self.rows = rows


_ENTITIES = {"lt": "<", "gt": ">", "amp": "&", "apos": "'", "quot": '"'}
_REFERENCE = re.compile(r"&(#x[0-9A-Fa-f]+|#[0-9]+|lt|gt|amp|apos|quot);")


def _unescape(text):
    """Resolves the five XML entities and character references, each once."""
    def resolve(match):
        name = match.group(1)
        if name.startswith("#x"):
            return chr(int(name[2:], 16))
        if name.startswith("#"):
            return chr(int(name[1:]))
        return _ENTITIES[name]
    return _REFERENCE.sub(resolve, text)


_CDATA_OPEN = "<![CDATA["
_CDATA_CLOSE = "]]>"


def _column_value(text):
    """A value of the server's own writer: a CDATA section (whose "]]>" the server wrote
    as "]]&gt;") or text with "&", "<" and ">" escaped. Empty means null."""
    if text.startswith(_CDATA_OPEN) and text.endswith(_CDATA_CLOSE):
        return text[len(_CDATA_OPEN):-len(_CDATA_CLOSE)].replace("]]&gt;", "]]>")
    if not text:
        return None
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


# One column of the row forms; the name stands unescaped up to the first '">'.
_COLUMN = re.compile(r'<column(?: name="(.*?)")?>(<!\[CDATA\[.*?\]\]>|.*?)</column>\r\n',
                     re.DOTALL)
_FAILURE = re.compile(r'<result (?:state|status)="failure">\r\n<error>(.*)</error>',
                      re.DOTALL)


def _read_rows(body):
    """The rows of the two row forms; `body` is the text between the result tags."""
    position = 0
    rows = []  # each a list of (name or None, value)
    while True:
        if body.startswith("</result>", position):
            return rows
        if not body.startswith("<row>\r\n", position):
            raise OperationalError("the answer is cut off or not a result document")
        position += len("<row>\r\n")
        row = []
        while not body.startswith("</row>\r\n", position):
            match = _COLUMN.match(body, position)
            if match is None:
                raise OperationalError("the answer is cut off or not a result document")
            row.append((match.group(1), match.group(2)))
            position = match.end()
        position += len("</row>\r\n")
        rows.append(row)


def _standard_form(rows, string_type):
    # The server escapes "&", "<", ">" and '"' in a name.
    names = [_unescape(name) if name is not None else "" for name, _ in rows[0]] if rows else []
    values = []
    for row in rows:
        if len(row) != len(names):
            raise OperationalError("a row of the answer has %d columns, not %d" % (
                len(row), len(names)))
        values.append(tuple(_column_value(value) for _, value in row))
    return Answer([Column(name, string_type) for name in names], values)


def _converted_form(rows, string_type):
    names = sorted({name for row in rows for name, _ in row})
    index = {name: i for i, name in enumerate(names)}
    values = []
    for row in rows:
        record = [None] * len(names)
        for name, value in row:
            record[index[name]] = _unescape(value)
        values.append(tuple(record))
    return Answer([Column(name, string_type, True if rows else None) for name in names],
                  values)


_TIME = r"(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?"
_TIMESTAMP = re.compile(r"(\d{4})-(\d{2})-(\d{2})(?:[T ]%s)?$" % _TIME)
_TIME_OF_DAY = re.compile(_TIME + "$")


def _time_fields(hour, minute, second, fraction):
    # A fraction finer than microseconds is cut to microseconds.
    micro = int((fraction or "0")[:6].ljust(6, "0"))
    return int(hour), int(minute), int(second), micro


def _parse_timestamp(text):
    match = _TIMESTAMP.match(text)
    if match is None:
        raise ValueError("not a timestamp: %r" % text)
    year, month, day = (int(part) for part in match.group(1, 2, 3))
    if match.group(4) is None:
        return datetime.datetime(year, month, day)
    return datetime.datetime(year, month, day, *_time_fields(*match.group(4, 5, 6, 7)))


def _parse_date(text):
    return _parse_timestamp(text).date()


def _parse_time(text):
    match = _TIME_OF_DAY.match(text)
    if match is None:
        raise ValueError("not a time: %r" % text)
    return datetime.time(*_time_fields(*match.groups()))


def _parse_bool(text):
    return text.lower() in ("true", "1", "-1")


_PERSISTED_TYPES = {
    "boolean": (_parse_bool, "NUMBER"),
    "i1": (int, "NUMBER"), "i2": (int, "NUMBER"), "i4": (int, "NUMBER"),
    "int": (int, "NUMBER"), "i8": (int, "NUMBER"), "ui1": (int, "NUMBER"),
    "ui2": (int, "NUMBER"), "ui4": (int, "NUMBER"), "ui8": (int, "NUMBER"),
    "number": (decimal.Decimal, "NUMBER"),
    "r4": (float, "NUMBER"), "r8": (float, "NUMBER"), "float": (float, "NUMBER"),
    "dateTime": (_parse_timestamp, "DATETIME"),
    "date": (_parse_date, "DATETIME"),
    "time": (_parse_time, "DATETIME"),
    "bin.hex": (bytes.fromhex, "BINARY"),
}

_NS_S = "{uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882}"
_NS_DT = "{uuid:C2F41010-65B3-11d1-A29F-00AA00C14882}"
_NS_RS = "{urn:schemas-microsoft-com:rowset}"
_NS_Z = "{#RowsetSchema}"


def _pass_through_form(text, type_objects):
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        if text.startswith("<xml"):
            raise OperationalError("the answer was cut off after %d characters" % len(text)) \
                from error
        # The server's texts for a recordset it could not save or read back.
        raise DatabaseError("the server could not write the rows: %s" % text.strip()[:500]) \
            from error
    element_type = root.find("%sSchema/%sElementType" % (_NS_S, _NS_S))
    data = root.find("%sdata" % _NS_RS)
    if element_type is None or data is None:
        raise OperationalError("the answer is no persisted recordset")
    columns, attributes, converters = [], [], []
    for attribute_type in element_type.findall("%sAttributeType" % _NS_S):
        attribute = attribute_type.get("name")
        datatype = attribute_type.find("%sdatatype" % _NS_S)
        dt_type = datatype.get(_NS_DT + "type", "string") if datatype is not None else "string"
        convert, type_name = _PERSISTED_TYPES.get(dt_type, (str, "STRING"))
        nullable = (datatype is None or datatype.get(_NS_RS + "maybenull") != "false")
        columns.append(Column(attribute_type.get(_NS_RS + "name", attribute),
                              type_objects[type_name], nullable))
        attributes.append(attribute)
        converters.append(convert)
    rows = []
    for row in data.findall("%srow" % _NS_Z):
        record = []
        for attribute, convert in zip(attributes, converters):
            value = row.get(attribute)
            record.append(None if value is None else convert(value))
        rows.append(tuple(record))
    return Answer(columns, rows)


def read_answer(answer, type_objects):
    """The Answer in `answer` (bytes), or the failure it reports, raised.

    `type_objects` maps "STRING", "NUMBER", "DATETIME" and "BINARY" to the module's type
    objects. A failure document of the database raises ProgrammingError with its text; a
    failure of the server or of the exchange (the component's and the server's fixed
    texts) raises DatabaseError or OperationalError.
    """
    text = answer.decode("utf-8", errors="replace")
    # The pass-through form: the persisted recordset itself, or a text saying why not.
    if not text.startswith("<?xml"):
        return _pass_through_form(text, type_objects)
    start = text.find("<result")
    failure = _FAILURE.match(text, start) if start >= 0 else None
    if failure is not None:
        message = _unescape(failure.group(1))
        # The database's errors, and the server's refusal of a connection string or SQL text.
        if message.startswith(("ADO Error.", "Connection refused: ", "SQL refused: ")):
            raise ProgrammingError(message)
        raise DatabaseError(message)
    opening = '<result state="success">\r\n'
    if start < 0 or not text.startswith(opening, start):
        raise OperationalError("the answer is not a result document")
    end = text.rfind("</result>")
    if end < 0:
        raise OperationalError("the answer was cut off after %d bytes" % len(answer))
    body = text[start + len(opening):end + len("</result>")]
    rows = _read_rows(body)
    # The converted form names every column and opens with a blank before "?>".
    if text.startswith('<?xml version="1.0" ?>'):
        return _converted_form(rows, type_objects["STRING"])
    return _standard_form(rows, type_objects["STRING"])
