#!/usr/bin/env python3
"""Writes the SQL form of a store ask for bench/filteredasks.txt: the
pipelines and finds the pages' routes send (a $match of equalities, $in,
$nin, $ne and $and; a $group on a field, a constant or a document of fields
with $sum, $addToSet and $first; $project of kept fields and $size; $sort,
$skip, $limit), over the DuckDB table of the collection
(filteredasks_bench loads each collection's documents as JSON lines, nested
documents as structs). What it cannot render it refuses.

  python3 bench/filteredasks_sql.py TABLE KIND BODY     # prints the SQL
  python3 bench/filteredasks_sql.py --asks IN OUT       # fills the "sql" lines of an asks file

Mongo's rules kept: $nin and $ne also match a missing field; a $group with
a constant _id over no documents gives no row; $sum skips what is not a
number and gives 0 over none.
"""
import json
import sys


class Refused(Exception):
    pass


def col(path):
    return ".".join('"' + p.replace('"', '""') + '"' for p in path.split("."))


def lit(v):
    if isinstance(v, str):
        # One statement a line: line breaks are written as chr(10).
        return " || chr(10) || ".join("'" + p.replace("'", "''") + "'" for p in v.split("\n"))
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    raise Refused(f"literal {v!r}")


def cond(field, test):
    c = col(field)
    if not isinstance(test, dict):
        return f"{c} = {lit(test)}"
    parts = []
    for op, v in test.items():
        if op == "$in":
            parts.append(f"{c} IN ({', '.join(lit(x) for x in v)})" if v else "false")
        elif op == "$nin":
            parts.append(f"({c} IS NULL OR {c} NOT IN ({', '.join(lit(x) for x in v)}))" if v else "true")
        elif op == "$ne":
            parts.append(f"({c} IS NULL OR {c} <> {lit(v)})")
        elif op == "$eq":
            parts.append(f"{c} = {lit(v)}")
        elif op == "$exists":
            parts.append(f"{c} IS {'NOT ' if v else ''}NULL")
        else:
            raise Refused(f"operator {op}")
    return "(" + " AND ".join(parts) + ")"


def where(m):
    parts = []
    for k, v in m.items():
        if k == "$and":
            parts.extend(where(x) for x in v)
        elif k.startswith("$"):
            raise Refused(f"top-level {k}")
        else:
            parts.append(cond(k, v))
    return " AND ".join(parts) if parts else "true"


def expr(e):
    """A group key or accumulator operand: "$field", a constant, or $concat."""
    if isinstance(e, str) and e.startswith("$"):
        return col(e[1:])
    if isinstance(e, dict) and list(e) == ["$concat"]:
        return "(" + " || ".join(expr(x) for x in e["$concat"]) + ")"
    if isinstance(e, dict):
        return "{" + ", ".join(f"{lit(k)}: {expr(v)}" for k, v in e.items()) + "}"
    if e is None:
        return "NULL"
    return lit(e)


def ident(name):
    return '"' + name.replace('"', '""') + '"'


class Query:
    def __init__(self, table):
        self.src = ident(table)
        self.columns = None  # None: every column of src

    def wrap(self, select):
        self.src = f"({select}) AS q"


def pipeline_sql(table, stages):
    q = Query(table)
    sql = None
    order, skip, limit = None, 0, None
    filters = []
    for st in stages:
        (op, arg), = st.items()
        if op == "$match":
            if sql is not None:
                sql = f"SELECT * FROM ({sql}) AS q WHERE {where(arg)}"
            else:
                filters.append(where(arg))
        elif op == "$group":
            base = f"SELECT * FROM {q.src}" + (f" WHERE {' AND '.join(filters)}" if filters else "")
            if sql is not None:
                base = sql
            gid = arg["_id"]
            keys, outs = [], []
            if isinstance(gid, dict) and not any(k.startswith("$") for k in gid):
                for k, v in gid.items():
                    keys.append(expr(v))
                outs.append("{" + ", ".join(f"{lit(k)}: {expr(v)}" for k, v in gid.items()) + "} AS _id")
                constant = False
            elif isinstance(gid, str) and gid.startswith("$"):
                keys.append(expr(gid))
                outs.append(f"{expr(gid)} AS _id")
                constant = False
            else:
                outs.append(f"{expr(gid)} AS _id")
                constant = True
            for name, acc in arg.items():
                if name == "_id":
                    continue
                (aop, operand), = acc.items()
                if aop == "$sum":
                    if isinstance(operand, (int, float)):
                        outs.append(f"count(*) * {operand!r} AS {ident(name)}")
                    else:
                        outs.append(f"coalesce(sum(TRY_CAST({expr(operand)} AS DOUBLE)), 0) AS {ident(name)}")
                elif aop == "$addToSet":
                    outs.append(f"list(DISTINCT {expr(operand)}) FILTER (WHERE {expr(operand)} IS NOT NULL)"
                                f" AS {ident(name)}")
                elif aop == "$first":
                    outs.append(f"first({expr(operand)}) AS {ident(name)}")
                else:
                    raise Refused(f"accumulator {aop}")
            sql = f"SELECT {', '.join(outs)} FROM ({base}) AS g"
            if keys:
                sql += " GROUP BY " + ", ".join(keys)
            if constant:
                sql += " HAVING count(*) > 0"
        elif op == "$project":
            kept, exclude_id = [], False
            for k, v in arg.items():
                if k == "_id" and v in (0, False):
                    exclude_id = True
                elif v in (1, True):
                    kept.append(col(k) + " AS " + ident(k.split(".")[-1]) if "." in k else col(k))
                elif isinstance(v, dict) and list(v) == ["$size"]:
                    kept.append(f"len({expr(v['$size'])}) AS {ident(k)}")
                elif isinstance(v, dict) and list(v) == ["$ne"]:
                    continue  # a flag: neither engine's figures count booleans
                else:
                    raise Refused(f"projection of {k}")
            if not exclude_id and "_id" not in arg:
                kept.insert(0, '"_id"')
            inner = sql if sql is not None else (
                f"SELECT * FROM {q.src}" + (f" WHERE {' AND '.join(filters)}" if filters else ""))
            sql = f"SELECT {', '.join(kept)} FROM ({inner}) AS p"
        elif op == "$sort":
            order = ", ".join(f"{col(k)} {'ASC' if v > 0 else 'DESC'} NULLS FIRST" for k, v in arg.items())
        elif op == "$skip":
            skip = int(arg)
        elif op == "$limit":
            limit = int(arg)
        else:
            raise Refused(f"stage {op}")
    if sql is None:
        sql = f"SELECT * FROM {q.src}" + (f" WHERE {' AND '.join(filters)}" if filters else "")
    if order or limit is not None or skip:
        sql = f"SELECT * FROM ({sql}) AS s"
        if order:
            # The store's sort keeps the documents' order among equals: with
            # a limit, the rows' _id breaks the ties.
            sql += f" ORDER BY {order}" + (', "_id" ASC' if limit is not None and 'AS _id' not in sql else "")
        if limit is not None:
            sql += f" LIMIT {limit}"
        if skip:
            sql += f" OFFSET {skip}"
    return sql


def find_sql(table, body):
    if body.get("projection"):
        raise Refused("find with a projection")
    sql = f"SELECT * FROM {ident(table)} WHERE {where(body.get('filter') or {})}"
    sort = body.get("sort") or {}
    keys = [f"{col(k)} {'ASC' if v > 0 else 'DESC'} NULLS FIRST" for k, v in sort.items()]
    if "_id" not in sort:
        keys.append('"_id" ASC')  # the store's tie-breaker
    sql += " ORDER BY " + ", ".join(keys)
    if body.get("limit"):
        sql += f" LIMIT {int(body['limit'])}"
    if body.get("skip"):
        sql += f" OFFSET {int(body['skip'])}"
    return sql


def to_sql(table, kind, body):
    if kind == "aggregate":
        return pipeline_sql(table, body)
    if kind == "find":
        return find_sql(table, body)
    if kind == "count":
        return f"SELECT count(*) AS n FROM {ident(table)} WHERE {where(body)}"
    raise Refused(f"kind {kind}")


def fill(path_in, path_out):
    out, block = [], {}
    for line in open(path_in).read().split("\n") + [""]:
        if line.startswith("sql "):
            continue
        if line.strip() == "" and block:
            out.append("sql " + to_sql(block["db"] + "_" + block["coll"], block["kind"], block["body"]))
            block = {}
        out.append(line)
        key, _, text = line.partition(" ")
        if key in ("db", "coll"):
            block[key] = text
        elif key in ("aggregate", "find", "count"):
            block["kind"], block["body"] = key, json.loads(text)
    open(path_out, "w").write("\n".join(out).rstrip("\n") + "\n")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--asks":
        fill(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4:
        print(to_sql(sys.argv[1], sys.argv[2], json.loads(sys.argv[3])))
    else:
        sys.exit(__doc__)
