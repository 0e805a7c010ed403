"""The rowlink package against a real tessaly with a SQLite database, and against scripted
servers for the answers a working server does not give."""

import datetime
import decimal
import os
import socket
import ssl
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import rowlink  # noqa: E402
from rowlink import _parameters  # noqa: E402
from gateway import Certificates, Gateway, ScriptedServer, SqliteFile, free_port  # noqa: E402

SCRIPT = """
CREATE TABLE items (id INTEGER, name TEXT, price NUMERIC(10, 2), weight REAL, added DATE,
                    sold TIMESTAMP, code BLOB);
INSERT INTO items VALUES (1, 'Zoë 日本語 € <&> ''q''', 12.5, 1.5, '2024-05-02',
                          '2024-05-02 09:15:00', x'00ff');
INSERT INTO items VALUES (2, 'plain', NULL, NULL, NULL, NULL, NULL);
"""
NAME = "Zoë 日本語 € <&> 'q'"


class GatewayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.database = SqliteFile(SCRIPT)
        cls.gateway = Gateway().start()

    @classmethod
    def tearDownClass(cls):
        cls.gateway.stop()

    def connect(self, **options):
        return rowlink.connect(port=self.gateway.port,
                               connection_string=self.database.connection_string, **options)

    def query(self, form, sql, parameters=None):
        self.gateway.set("UseMSDTD", form)
        with self.connect() as connection, connection.cursor() as cursor:
            cursor.execute(sql, parameters)
            names = [d[0] for d in cursor.description] if cursor.description else None
            return names, cursor.fetchall(), cursor

    def test_every_result_form(self):
        sql = "SELECT id, name, price, weight, added, sold, code FROM items ORDER BY id"
        names, rows, _ = self.query("1", sql)
        self.assertEqual(names, ["id", "name", "price", "weight", "added", "sold", "code"])
        self.assertEqual(rows, [
            (1, NAME, 12.5, 1.5, datetime.date(2024, 5, 2), datetime.datetime(2024, 5, 2, 9, 15),
             b"\x00\xff"),
            (2, "plain", None, None, None, None, None)])

        # The converted form: names sorted, a null missing from its row.
        names, rows, cursor = self.query("2", sql)
        self.assertEqual(names, ["added", "code", "id", "name", "price", "sold", "weight"])
        self.assertEqual(rows[0][names.index("name")], NAME)
        self.assertEqual(rows[1], (None, None, "2", "plain", None, None, None))
        self.assertEqual(cursor.rowcount, 2)
        self.assertEqual(cursor.description[0][1], rowlink.STRING)

        # The server's own writer: query order, text values, null as None.
        names, rows, _ = self.query("0", sql)
        self.assertEqual(names, ["id", "name", "price", "weight", "added", "sold", "code"])
        self.assertEqual(rows[0][:2], ("1", NAME))
        self.assertEqual(rows[1], ("2", "plain", None, None, None, None, None))

    def test_non_ascii_sql_reaches_the_database(self):
        literal = NAME.replace("'", "''")
        for form in ("0", "1", "2"):
            names, rows, _ = self.query(
                form, "SELECT id, '€%s' AS echo FROM items WHERE name = '%s'" % (literal, literal))
            self.assertEqual([{n: str(v) for n, v in zip(names, row)} for row in rows],
                             [{"id": "1", "echo": "€" + NAME}], form)

    def test_own_writer_with_cdata_and_markup_in_text(self):
        self.gateway.set("UseCDATA", "1")
        try:
            for form in ("0", "2"):
                text = "a]]>b </column>\r\n</result> &lt;"
                _, rows, _ = self.query(form, "SELECT '%s' AS t" % text.replace("'", "''"))
                self.assertEqual(rows, [(text,)], form)
        finally:
            self.gateway.set("UseCDATA", "0")

    def test_answers_without_rows(self):
        for form in ("0", "1", "2"):
            for sql in ("UPDATE items SET weight = weight WHERE id = 99",
                        "SELECT * FROM items WHERE id = 99"):
                names, rows, cursor = self.query(form, sql)
                self.assertEqual((names, rows, cursor.rowcount), (None, [], -1), (form, sql))

    def test_failure_document_raises_programming_error_with_its_text(self):
        cases = [("SELECT * FROM no_such_table", "no such table: no_such_table"),
                 ("SELECT * FROM t WHERE a <> '<&>'", "no such table: t"),
                 ("SELECT load_extension('x')", "SQL refused: ")]
        for form in ("0", "2"):
            for sql, text in cases:
                with self.assertRaises(rowlink.ProgrammingError) as raised:
                    self.query(form, sql)
                self.assertIn(text, str(raised.exception))
                self.assertIsInstance(raised.exception, rowlink.DatabaseError)

    def test_own_writer_column_names_with_markup(self):
        names, rows, _ = self.query("0", 'SELECT 1 AS "a<&""b>"')
        self.assertEqual((names, rows), (['a<&"b>'], [("1",)]))

    def test_parameters_as_safe_literals(self):
        _, rows, _ = self.query(
            "0", "SELECT ? - ?, ?, '?', ?", (1, -2, None, decimal.Decimal("1E+1")))
        self.assertEqual(rows, [("3", None, "?", "10")])
        with self.assertRaises(rowlink.NotSupportedError):
            self.query("0", "SELECT ?", ("x'); DROP TABLE items; --",))
        _, rows, _ = self.query("0", "SELECT count(*) FROM items")
        self.assertEqual(rows, [("2",)])

    def test_refused_connection_closes_without_an_answer(self):
        self.gateway.set("IP.Allow", "10.0.0.1")
        try:
            with self.assertRaises(rowlink.OperationalError) as raised:
                self.query("0", "SELECT 1")
            self.assertIn("closed the connection without answering", str(raised.exception))
        finally:
            self.gateway.set("IP.Allow", "127.0.0.1")

    def test_cursor_interface(self):
        self.gateway.set("UseMSDTD", "0")
        connection = self.connect()
        cursor = connection.cursor()
        cursor.execute("SELECT id FROM items ORDER BY id")
        self.assertEqual(cursor.fetchone(), ("1",))
        self.assertEqual(cursor.fetchmany(5), [("2",)])
        self.assertIsNone(cursor.fetchone())
        self.assertEqual(list(cursor.execute("SELECT id FROM items ORDER BY id")),
                         [("1",), ("2",)])
        connection.commit()
        with self.assertRaises(rowlink.NotSupportedError):
            connection.rollback()
        connection.close()
        for call in (cursor.fetchall, connection.cursor, lambda: cursor.execute("SELECT 1")):
            with self.assertRaises(rowlink.InterfaceError):
                call()


class TlsTest(unittest.TestCase):
    """The server's TLS port, which asks for a client certificate of the same authority."""

    @classmethod
    def setUpClass(cls):
        cls.database = SqliteFile(SCRIPT)
        cls.authority = Certificates()
        certificate, key = cls.authority.issue("localhost", dns=("localhost",), ip=("127.0.0.1",))
        cls.client = cls.authority.issue("alice")
        cls.tls_port = free_port()
        cls.gateway = Gateway(**{"TLS.Port": str(cls.tls_port), "TLS.CertificateFile": certificate,
                                 "TLS.KeyFile": key,
                                 "TLS.ClientCAFile": cls.authority.ca,
                                 "IP.Allow": "127.0.0.*"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.gateway.stop()

    def context(self, ca=None, client=True):
        context = ssl.create_default_context(cafile=ca or self.authority.ca)
        if client:
            context.load_cert_chain(*self.client)
        return context

    def rows(self, port, tls, host="127.0.0.1"):
        with rowlink.connect(host=host, port=port, tls=tls,
                             connection_string=self.database.connection_string) as connection, \
                connection.cursor() as cursor:
            cursor.execute("SELECT id, name, price, code FROM items ORDER BY id")
            return cursor.description, cursor.fetchall()

    def test_every_result_form_reads_as_on_the_plain_port(self):
        for form in ("0", "1", "2"):
            with self.subTest(form=form):
                self.gateway.set("UseMSDTD", form)
                self.assertEqual(self.rows(self.tls_port, self.context()),
                                 self.rows(self.gateway.port, None))

    def test_a_server_that_cannot_be_verified_is_refused_before_the_request(self):
        other = Certificates()
        cases = [
            ("another authority", dict(tls=self.context(ca=other.ca)), "127.0.0.1",
             "unable to get local issuer certificate"),
            ("the system's store", dict(tls=True), "127.0.0.1", "unable to get local issuer"),
            ("another address", dict(tls=self.context()), "127.0.0.2", "mismatch"),
        ]
        for name, options, host, reason in cases:
            with self.subTest(name):
                with self.assertRaises(rowlink.OperationalError) as raised:
                    self.rows(self.tls_port, host=host, **options)
                self.assertIn("TLS with %s:%d failed: " % (host, self.tls_port),
                              str(raised.exception))
                self.assertIn(reason, str(raised.exception))

    def test_the_server_refuses_a_client_without_a_certificate(self):
        with self.assertRaises(rowlink.OperationalError):
            self.rows(self.tls_port, self.context(client=False))

    def test_tls_takes_only_a_context_or_a_flag(self):
        with self.assertRaises(rowlink.InterfaceError):
            rowlink.connect(tls="yes")


class ExchangeFailureTest(unittest.TestCase):
    def run_against(self, answer, timeout=5):
        server = ScriptedServer(answer)
        try:
            connection = rowlink.connect(port=server.port, connection_string="DSN=x",
                                         timeout=timeout)
            try:
                return connection.cursor().execute("SELECT '<&>'").fetchall()
            finally:
                self.request = server.request
        finally:
            server.stop()

    def test_request_bytes(self):
        self.run_against(b'<?xml version="1.0"?>\r\n<result state="success">\r\n</result>\r\n')
        self.assertEqual(self.request,
                         b'<?xml version="1.0"?>\r\n<request>\r\n<connectionstring>DSN=x'
                         b"</connectionstring>\r\n<sql>SELECT '&lt;&amp;&gt;'</sql>\r\n"
                         b"</request>\r\n")

    def test_unusable_answers_raise_operational_or_database_error(self):
        cases = [
            (b"", rowlink.OperationalError, "without answering"),
            (b'<?xml version="1.0"?>\r\n<result state="success">\r\n<row>\r\n<column na',
             rowlink.OperationalError, "cut off"),
            (b"<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'>\r\n<s:Sch",
             rowlink.OperationalError, "cut off"),
            (b"ERROR: Conversion failure\r\n", rowlink.DatabaseError, "Conversion failure"),
            (b'<?xml version="1.0" ?>\r\n<result state="failure">\r\n<error>Unknown exception'
             b"</error>\r\n</result>\r\n", rowlink.DatabaseError, "Unknown exception"),
            (None, rowlink.OperationalError, "no answer from 127.0.0.1:"),
        ]
        for answer, error, text in cases:
            with self.assertRaises(error) as raised:
                self.run_against(answer, timeout=0.5)
            self.assertIn(text, str(raised.exception), answer)
            self.assertNotIsInstance(raised.exception, rowlink.ProgrammingError, answer)

    def test_unreachable_server(self):
        port = free_port()
        with self.assertRaises(rowlink.OperationalError) as raised:
            rowlink.connect(port=port, connection_string="DSN=x").cursor().execute("SELECT 1")
        self.assertEqual(str(raised.exception),
                         "cannot connect to 127.0.0.1:%d: connection refused" % port)
        with self.assertRaises(rowlink.OperationalError) as raised:
            rowlink.connect(host="no-such-host.invalid", connection_string="DSN=x") \
                .cursor().execute("SELECT 1")
        self.assertIn("cannot look up no-such-host.invalid", str(raised.exception))

    def test_texts_the_request_cannot_carry(self):
        for connection_string, sql in (("DSN=<x>", "SELECT 1"), ("", "SELECT 1"),
                                       ("DSN=x", ""), ("DSN=x", "SELECT '\0'")):
            with self.assertRaises(rowlink.InterfaceError):
                rowlink.connect(port=1, connection_string=connection_string) \
                    .cursor().execute(sql)


class ParameterTest(unittest.TestCase):
    def test_literals(self):
        cases = [(None, "NULL"), (7, "7"), (-7, "(-7)"), (2.5, "2.5"), (1e20, "1e+20"),
                 (decimal.Decimal("-1.50"), "(-1.50)"), (decimal.Decimal("1E+3"), "1000")]
        for value, text in cases:
            self.assertEqual(_parameters.literal(value), text, value)
        for value in ("text", b"x", True, datetime.date(2024, 1, 1), float("nan"),
                      decimal.Decimal("Infinity"), [1]):
            with self.assertRaises(rowlink.NotSupportedError, msg=repr(value)):
                _parameters.literal(value)

    def test_markers(self):
        self.assertEqual(_parameters.bind("SELECT 1-?", (-1,)), "SELECT 1-(-1)")
        self.assertEqual(_parameters.bind("SELECT '?''?', \"?\", ? -- ?", (1,)),
                         "SELECT '?''?', \"?\", 1 -- ?")
        for sql, parameters, error in (
                ("SELECT ?, ?", (1,), rowlink.ProgrammingError),
                ("SELECT 'a", (1,), rowlink.ProgrammingError),
                ("SELECT E'\\'', ?", (1,), rowlink.NotSupportedError),
                ("SELECT $$?$$, ?", (1,), rowlink.NotSupportedError),
                ("SELECT ?", {"a": 1}, rowlink.NotSupportedError),
                ("SELECT ?", "1", rowlink.ProgrammingError)):
            with self.assertRaises(error, msg=sql):
                _parameters.bind(sql, parameters)


if __name__ == "__main__":
    unittest.main()
