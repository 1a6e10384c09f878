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
    "def book(data):\n"
    "  wb=load_workbook(io.BytesIO(data)); ws=wb[wb.sheetnames[0]]\n"
    "  rows=[['' if c.value is None else str(c.value) for c in r] for r in ws.iter_rows()]\n"
    "  fonts=sorted(set('%s/%s'%(c.font.name,c.font.sz) for r in ws.iter_rows() for c in r))\n"
    "  return {'sheets':wb.sheetnames,'rows':rows,'fonts':fonts}\n"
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
