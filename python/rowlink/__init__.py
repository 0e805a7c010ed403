"""rowlink: run SQL on a tessaly gateway from Python (PEP 249, DB-API 2.0).

    import rowlink
    with rowlink.connect(host="127.0.0.1", port=9628,
                         connection_string="DRIVER={SQLite3};Database=/srv/shop.db") as db:
        cursor = db.cursor()
        cursor.execute("SELECT id, name FROM items WHERE price > ?", (10,))
        for id, name in cursor:
            print(id, name)

Every `execute` is one TCP exchange with the server, which opens the connection string
itself: a data source name (DSN=...) is looked up on the server, in its environment. The
module uses the standard library only and speaks the request document of
docs/protocol.md itself.

What each result form of the server gives (the server's setting UseMSDTD chooses it):

- the server's own writer: columns in the query's order under their names; every value
  is a str, and a null reads as None, as does an empty text (the form writes both alike);
- the converted form (the server's default): values are str; a column that is null in a
  row is None there; the columns come in ascending order of name, not in the query's
  order; a column that is null in every row is missing altogether; names that are not
  plain XML names come under substitutes such as "c0";
- the pass-through form: columns in the query's order under their real names, values
  typed from the answer's schema: int, decimal.Decimal, float, bool, datetime.datetime,
  datetime.date, datetime.time, bytes, str.

`description` gives seven-item tuples (name, type_code, None, None, None, None, null_ok);
the type code is STRING for the two row forms. An answer without rows (a statement that
returns none, or a query that matched nothing) leaves `description` None, `rowcount` -1
and the fetch methods returning nothing. `rowcount` is the number of rows otherwise.

Parameters: the protocol carries none. `execute(sql, parameters)` writes a parameter into
the SQL text only when its literal is the same in every dialect and cannot change what
the SQL does: whole numbers, finite floats and decimals, None as NULL, for "?" markers
(paramstyle "qmark"). Any other value raises NotSupportedError; nothing is ever quoted
into the text.

There are no transactions across calls: every statement is committed on its own, so
`commit` does nothing and `rollback` raises NotSupportedError.
"""

import datetime
import time

from . import _exchange, _parameters, _results
from .exceptions import (DatabaseError, DataError, Error, IntegrityError, InterfaceError,
                         InternalError, NotSupportedError, OperationalError,
                         ProgrammingError, Warning)

__all__ = [
    "apilevel", "threadsafety", "paramstyle", "connect", "Connection", "Cursor",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
    "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError",
    "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks",
    "Binary", "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID",
]

__version__ = "1.0.0"

apilevel = "2.0"
# Connections hold no socket (each call opens its own): threads may share the module and
# connections, but not cursors.
threadsafety = 2
paramstyle = "qmark"

DEFAULT_PORT = 9628


class _TypeObject:
    """A DB-API type object: compares equal to each of its type names."""

    def __init__(self, *names):
        self.names = frozenset(names)

    def __eq__(self, other):
        if isinstance(other, _TypeObject):
            return self is other
        return other in self.names

    def __hash__(self):
        return hash(self.names)

    def __repr__(self):
        return "<rowlink type %s>" % "/".join(sorted(self.names))


STRING = _TypeObject("STRING")
BINARY = _TypeObject("BINARY")
NUMBER = _TypeObject("NUMBER")
DATETIME = _TypeObject("DATETIME")
ROWID = _TypeObject("ROWID")

_TYPE_OBJECTS = {"STRING": STRING, "BINARY": BINARY, "NUMBER": NUMBER, "DATETIME": DATETIME}

Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime
Binary = bytes


def DateFromTicks(ticks):  # noqa: N802 - the name PEP 249 gives it
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks):  # noqa: N802
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks):  # noqa: N802
    return Timestamp(*time.localtime(ticks)[:6])


def connect(host="127.0.0.1", port=DEFAULT_PORT, connection_string="", timeout=30, tls=None):
    """A Connection to the gateway at host:port that runs SQL with `connection_string`.

    Nothing is sent until a cursor executes. `timeout` (seconds) bounds the connect, the
    TLS handshake and each single wait for answer data; a server that keeps sending is never
    cut off.

    `tls` speaks TLS with the server's TLS port: True verifies its certificate against the
    system's store and its name against `host` (TLS 1.2 or later); an ssl.SSLContext is used
    as given (its own authorities, a client certificate with load_cert_chain, its checks).
    The server is verified before the request is sent; a failure raises OperationalError.
    """
    return Connection(host, port, connection_string, timeout, tls)


class Connection:
    """Where the server is and which connection string it opens; holds no socket."""

    # The exceptions as attributes of the connection (an optional DB-API extension).
    Warning, Error, InterfaceError, DatabaseError = Warning, Error, InterfaceError, DatabaseError
    DataError, OperationalError, IntegrityError = DataError, OperationalError, IntegrityError
    InternalError, ProgrammingError = InternalError, ProgrammingError
    NotSupportedError = NotSupportedError

    def __init__(self, host, port, connection_string, timeout, tls=None):
        if not isinstance(port, int) or not 0 < port <= 65535:
            raise InterfaceError("the port must be a number from 1 to 65535, not %r" % (port,))
        if timeout is not None and timeout <= 0:
            raise InterfaceError("the timeout must be a positive number of seconds")
        self.host = host
        self.port = port
        self.connection_string = connection_string
        self.timeout = timeout
        self.tls = _exchange.tls_context(tls)
        self._closed = False

    def close(self):
        self._closed = True

    def commit(self):
        """Does nothing: every statement was committed on its own."""
        self._check_open()

    def rollback(self):
        self._check_open()
        raise NotSupportedError("every statement is committed on its own: nothing to roll back")

    def cursor(self):
        self._check_open()
        return Cursor(self)

    def _check_open(self):
        if self._closed:
            raise InterfaceError("the connection is closed")

    def _run(self, sql):
        """One exchange: the Answer for `sql`, or the failure raised."""
        self._check_open()
        request = _exchange.request_document(self.connection_string, sql)
        answer = _exchange.exchange(self.host, self.port, request, self.timeout, self.tls)
        return _results.read_answer(answer, _TYPE_OBJECTS)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()


class Cursor:
    """Runs SQL texts on its connection and holds the rows of the last one."""

    arraysize = 1

    def __init__(self, connection):
        self.connection = connection
        self.description = None
        self.rowcount = -1
        self._rows = []
        self._next = 0
        self._closed = False

    def close(self):
        self._closed = True
        self._rows = []

    def execute(self, operation, parameters=None):
        """Runs `operation` (with `parameters`, see the module's notes) and keeps its rows."""
        self._check_open()
        sql = _parameters.bind(operation, parameters)
        self.description, self.rowcount, self._rows, self._next = None, -1, [], 0
        answer = self.connection._run(sql)
        if answer.columns:
            self.description = [(c.name, c.type_code, None, None, None, None, c.null_ok)
                                for c in answer.columns]
            self.rowcount = len(answer.rows)
        self._rows = answer.rows
        return self

    def executemany(self, operation, seq_of_parameters):
        """Runs `operation` once for each parameter sequence; keeps no rows."""
        for parameters in seq_of_parameters:
            self.execute(operation, parameters)
        self.description, self.rowcount, self._rows, self._next = None, -1, [], 0

    def fetchone(self):
        self._check_open()
        if self._next >= len(self._rows):
            return None
        row = self._rows[self._next]
        self._next += 1
        return row

    def fetchmany(self, size=None):
        self._check_open()
        size = self.arraysize if size is None else size
        rows = self._rows[self._next:self._next + size]
        self._next += len(rows)
        return rows

    def fetchall(self):
        self._check_open()
        rows = self._rows[self._next:]
        self._next = len(self._rows)
        return rows

    def setinputsizes(self, sizes):
        pass

    def setoutputsize(self, size, column=None):
        pass

    def _check_open(self):
        if self._closed:
            raise InterfaceError("the cursor is closed")
        self.connection._check_open()

    def __iter__(self):
        return self

    def __next__(self):
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
