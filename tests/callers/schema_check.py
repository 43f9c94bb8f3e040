"""Validates result lines against the schemas in doc/schema/.

Reads lines of the form NAME<TAB>EXPECT<TAB>JSON from standard input, where NAME is a schema
(exec, spawn, kill, status) and EXPECT is "valid", "invalid" or "known" (valid, and holding only
keys that the schema describes under "properties": what a line of this version must be, since
the schemas allow keys that later versions may add), and prints one line for every line whose
verdict differs. Exits with status 1 when any differs or a schema uses a keyword this
validator does not know, so that the schemas cannot silently say more than is checked.

Only the subset of JSON Schema draft 2020-12 that the schemas use is implemented. "integer" is
read strictly: the number must be written without a fraction or an exponent, as the tool
writes its integers (the standard would also accept 3.0).

usage: python3 schema_check.py SCHEMA_FOLDER < lines
"""
import json
import math
import sys

DRAFT = "https://json-schema.org/draft/2020-12/schema"
ANNOTATIONS = {"$schema", "title", "description", "$comment"}


class Integer(int):
    """An integer as written in the document (no fraction, no exponent)."""


def parse(text):
    return json.loads(text, parse_int=Integer, parse_float=float,
                      parse_constant=lambda name: math.nan)


def is_type(value, name):
    if name == "object":
        return isinstance(value, dict)
    if name == "string":
        return isinstance(value, str)
    if name == "boolean":
        return isinstance(value, bool)
    if name == "integer":
        return isinstance(value, Integer)
    if name == "number":
        return isinstance(value, (Integer, float)) and not isinstance(value, bool)
    raise ValueError(f"unknown type {name!r}")


def kind(value):
    # bool before int: in Python, True is also the integer 1, in JSON it is not.
    for name, types in (("boolean", bool), ("number", (int, float)), ("string", str),
                        ("object", dict), ("array", list)):
        if isinstance(value, types):
            return name
    return "null"


def same(a, b):
    return kind(a) == kind(b) and a == b


def errors(value, schema, where="document"):
    """The reasons `value` fails `schema`; empty when it is valid."""
    found = []
    for keyword in schema:
        if keyword not in KEYWORDS and keyword not in ANNOTATIONS:
            raise ValueError(f"keyword {keyword!r} is not supported")
    if "type" in schema and not is_type(value, schema["type"]):
        return [f"{where}: not of type {schema['type']}"]
    if "const" in schema and not same(value, schema["const"]):
        found.append(f"{where}: is not {schema['const']!r}")
    if "enum" in schema and not any(same(value, v) for v in schema["enum"]):
        found.append(f"{where}: is not one of {schema['enum']}")
    if "minimum" in schema and is_type(value, "number") and value < schema["minimum"]:
        found.append(f"{where}: is below {schema['minimum']}")
    if "maximum" in schema and is_type(value, "number") and value > schema["maximum"]:
        found.append(f"{where}: is above {schema['maximum']}")
    if isinstance(value, dict):
        found += object_errors(value, schema, where)
    if "not" in schema and not errors(value, schema["not"], where):
        found.append(f"{where}: matches what it must not")
    if "oneOf" in schema:
        matching = [s for s in schema["oneOf"] if not errors(value, s, where)]
        if len(matching) != 1:
            found.append(f"{where}: matches {len(matching)} of the oneOf choices, not exactly one")
    if "if" in schema:
        branch = "then" if not errors(value, schema["if"], where) else "else"
        if branch in schema:
            found += errors(value, schema[branch], where)
    return found


def object_errors(value, schema, where):
    found = []
    properties = schema.get("properties", {})
    for key in schema.get("required", []):
        if key not in value:
            found.append(f"{where}: lacks {key!r}")
    for key, member in value.items():
        if key in properties:
            found += errors(member, properties[key], f"{where}.{key}")
        elif schema.get("additionalProperties", True) is False:
            found.append(f"{where}: has the key {key!r}, which the schema does not allow")
    return found


KEYWORDS = {"type", "const", "enum", "minimum", "maximum", "properties", "required",
            "additionalProperties", "not", "oneOf", "if", "then", "else"}


def main():
    folder = sys.argv[1]
    schemas = {}
    for name in ("exec", "spawn", "kill", "status"):
        with open(f"{folder}/{name}.schema.json", encoding="utf-8") as f:
            schemas[name] = json.load(f)
        if schemas[name].get("$schema") != DRAFT:
            print(f"{name}: not a draft 2020-12 schema")
            return 1
    differing = 0
    for number, line in enumerate(sys.stdin, 1):
        name, expect, document = line.rstrip("\n").split("\t", 2)
        value = parse(document)
        reasons = errors(value, schemas[name])
        if expect == "known" and isinstance(value, dict):
            described = schemas[name].get("properties", {})
            reasons += [f"the key {key!r} is not described" for key in value if key not in described]
        if (expect != "invalid") != (not reasons):
            differing += 1
            print(f"line {number}, {name}, expected {expect}: {document} {reasons}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
