#include "exportread.h"

#include <sys/wait.h>

#include <filesystem>

#include "child.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace testsupport {

namespace {

constexpr const char* kReader =
    "import json,sys,zipfile,io\n"
    "from openpyxl import load_workbook\n"
    // The sheet read in openpyxl's read-only mode (about half the time of
    // its full mode on a large sheet) and laid out as the full mode lays it
    // out: from the first row to the last that holds a cell, every row as
    // wide as the widest, whatever size the sheet states; a place without a
    // cell has the workbook's first font, as a cell the full mode makes there.
    "def cells(ws):\n"
    "  ws.reset_dimensions()\n"
    "  rows=[list(r) for r in ws.iter_rows()]\n"
    "  while rows and not rows[-1]: rows.pop()\n"
    "  width=max((len(r) for r in rows), default=0)\n"
    "  return [r+[None]*(width-len(r)) for r in rows]\n"
    "def book(data):\n"
    "  wb=load_workbook(io.BytesIO(data), read_only=True); ws=wb[wb.sheetnames[0]]\n"
    "  rows=cells(ws)\n"
    "  font=lambda c: c.font if c is not None and c.font is not None else wb._fonts[0]\n"
    "  texts=[['' if c is None or c.value is None else str(c.value) for c in r] for r in rows]\n"
    "  fonts=sorted(set('%s/%s'%(font(c).name,font(c).sz) for r in rows for c in r))\n"
    "  return {'sheets':wb.sheetnames,'rows':texts,'fonts':fonts}\n"
    "p=sys.argv[1]; res={'entries':[],'books':{}}\n"
    "if p.endswith('.zip'):\n"
    "  z=zipfile.ZipFile(p); res['entries']=z.namelist()\n"
    "  res['books']={n:book(z.read(n)) for n in z.namelist() if n.endswith('.xlsx')}\n"
    "else:\n"
    "  res['books']={'':book(open(p,'rb').read())}\n"
    "json.dump(res, open(sys.argv[2],'w'))\n";

std::vector<std::string> Texts(const toolkit::Value& v) {
  std::vector<std::string> out;
  if (const toolkit::List* l = v.AsList()) {
    for (const toolkit::Value& e : l->items()) out.push_back(toolkit::ToString(e));
  }
  return out;
}

}  // namespace

ReadExport ReadExportFile(const std::string& path) {
  ReadExport r;
  const std::string out = path + ".read.json";
  const std::string log = path + ".read.log";
  pid_t pid = Spawn({"/usr/bin/python3", "-c", kReader, path, out}, log);
  int status = -1;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (status != 0) {
    r.error = "reader status " + std::to_string(status) + ": " + ReadAll(log);
    return r;
  }
  toolkit::Value v;
  if (toolkit::Error e = toolkit::Unjson(ReadAll(out), v)) {
    r.error = "reader output: " + e.Text();
    return r;
  }
  std::filesystem::remove(out);
  std::filesystem::remove(log);
  const toolkit::M m = v.ToMap();
  r.entries = Texts(m.Get("entries"));
  const toolkit::M books = m.Get("books").ToMap();
  for (const std::string& name : books.Keys()) {
    const toolkit::M b = books.Get(name).ToMap();
    ReadBook book;
    book.sheets = Texts(b.Get("sheets"));
    book.fonts = Texts(b.Get("fonts"));
    const toolkit::Value rowsValue = b.Get("rows");
    if (const toolkit::List* rows = rowsValue.AsList()) {
      for (const toolkit::Value& row : rows->items()) book.rows.push_back(Texts(row));
    }
    r.books[name] = book;
  }
  r.ok = true;
  return r;
}

}  // namespace testsupport
