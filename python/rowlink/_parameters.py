"""Parameters for SQL texts: the request carries none, so a value can only travel as a
literal inside the SQL text. Only literals that mean the same in every SQL dialect and
cannot end a quoted text or begin a comment wherever they land are written: whole
numbers, finite floats and decimals, and None as NULL. Text, bytes, dates and booleans
are refused, because how a quote or a backslash inside a literal is read depends on the
driver and on settings of the database that the module cannot see.
"""

import decimal
import math
import numbers

from .exceptions import NotSupportedError, ProgrammingError


def literal(value):
    """The SQL literal for `value`, or NotSupportedError."""
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        raise NotSupportedError("a boolean parameter has no literal common to every database")
    if isinstance(value, numbers.Integral):
        text = str(int(value))
    elif isinstance(value, float):
        if not math.isfinite(value):
            raise NotSupportedError("%r has no SQL literal" % value)
        text = repr(value)
    elif isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise NotSupportedError("%s has no SQL literal" % value)
        text = format(value, "f")
    else:
        raise NotSupportedError(
            "a %s parameter cannot be sent safely: the protocol carries no parameters and "
            "only numbers and None are written into the SQL text; put the value in the SQL "
            "yourself, quoted as your database requires" % type(value).__name__)
    # In parentheses a minus sign can never join a "-" before it into a comment.
    return "(%s)" % text if text.startswith("-") else text


def _markers(sql):
    """The positions of the "?" markers outside quotes and comments."""
    positions = []
    i, n = 0, len(sql)
    while i < n:
        c = sql[i]
        if c in "'\"`":
            end = sql.find(c, i + 1)
            while end >= 0 and sql.startswith(c, end + 1):  # a doubled quote stays inside
                end = sql.find(c, end + 2)
            if end < 0:
                raise ProgrammingError("the SQL text has an unclosed %s" % c)
            i = end + 1
        elif sql.startswith("--", i):
            end = sql.find("\n", i)
            i = n if end < 0 else end + 1
        elif sql.startswith("/*", i):
            end = sql.find("*/", i + 2)
            if end < 0:
                raise ProgrammingError("the SQL text has an unclosed comment")
            i = end + 2
        else:
            if c == "?":
                positions.append(i)
            i += 1
    return positions


def bind(sql, parameters):
    """`sql` with each "?" marker replaced by the literal of its parameter."""
    if parameters is None:
        return sql
    if isinstance(parameters, (str, bytes)) or not hasattr(parameters, "__len__"):
        raise ProgrammingError("parameters must be a sequence such as a tuple or a list")
    if hasattr(parameters, "keys"):
        raise NotSupportedError("parameters are given by position: paramstyle is 'qmark'")
    if len(parameters) == 0:
        return sql
    # Backslash escapes and dollar quoting differ between dialects: the markers of such
    # a text cannot be found for certain.
    if "\\" in sql or "$" in sql:
        raise NotSupportedError(
            "parameters cannot be placed reliably in an SQL text with \\ or $")
    literals = [literal(value) for value in parameters]
    positions = _markers(sql)
    if len(positions) != len(literals):
        raise ProgrammingError("the SQL text has %d parameter markers but %d parameters were "
                               "given" % (len(positions), len(literals)))
    pieces, start = [], 0
    for position, text in zip(positions, literals):
        pieces.append(sql[start:position])
        pieces.append(text)
        start = position + 1
    pieces.append(sql[start:])
    return "".join(pieces)
