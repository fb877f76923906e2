#!/usr/bin/python3
"""Writes the sheets that bench_sheet_read reads: 100,000 rows x 15 columns of
mixed text, Chinese text, numbers and dates, as .csv (UTF-8), -big5.csv (the
same rows in CP950), .xlsx (openpyxl) and .xls (LibreOffice's Excel 97 export of the same rows; a BIFF8 sheet holds at
most 65,536 rows, so the .xls has the first 65,535 data rows).

usage: make_sheets.py OUTDIR [ROWS]
"""
import csv
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile

HEADERS = ["商品編號", "條碼", "商品名稱", "English name", "規格", "單位", "售價", "成本",
           "數量", "進貨日期", "更新時間", "類別", "供應商", "備註", "折扣"]
WORDS = "許功蓋珍珠奶茶綠豆沙牛肉麵鳳梨酥烏龍茶高山茶葉蛋滷肉飯芒果冰豆花米粉湯圓粽子"
UNITS = ["個", "盒", "包", "瓶", "箱", "斤"]
CATS = ["飲料", "零食", "冷凍", "生鮮", "日用品"]
SUPPLIERS = ["台北食品股份有限公司", "高雄貿易行", "新竹農會", "花蓮製茶廠"]


def rows(n):
    rnd = random.Random(20240501)
    base = datetime.date(2020, 1, 1)
    for i in range(n):
        name = "".join(rnd.choice(WORDS) for _ in range(rnd.randint(3, 8)))
        yield [
            "%07d" % (i + 1),                       # code with leading zeros (text)
            "471%010d" % rnd.randrange(10**10),      # 13-digit barcode (text)
            name,
            "Item %d %s" % (i, rnd.choice(["red", "blue", "large", "small, boxed"])),
            "%d%s裝" % (rnd.randint(1, 48), rnd.choice(UNITS)),
            rnd.choice(UNITS),
            round(rnd.uniform(5, 5000), 2),
            round(rnd.uniform(1, 3000), 4),
            rnd.randint(0, 10000),
            base + datetime.timedelta(days=rnd.randint(0, 2000)),
            datetime.datetime(2024, 1, 1) + datetime.timedelta(seconds=rnd.randint(0, 3 * 10**7)),
            rnd.choice(CATS),
            rnd.choice(SUPPLIERS),
            "" if rnd.random() < 0.5 else "備註 %d: 請冷藏" % i,
            rnd.choice([0.8, 0.85, 0.9, 1]),
        ]


def write_csv(path, n):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(HEADERS)
        for r in rows(n):
            r[9] = r[9].strftime("%Y/%m/%d")
            r[10] = r[10].strftime("%Y/%m/%d %H:%M:%S")
            w.writerow(r)


def write_big5_csv(utf8_path, path):
    with open(utf8_path, encoding="utf-8", newline="") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text.encode("cp950"))


def write_xlsx(path, n):
    import openpyxl
    from openpyxl.cell import WriteOnlyCell
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("商品")
    ws.append(HEADERS)
    for r in rows(n):
        d = WriteOnlyCell(ws, value=r[9])
        d.number_format = "yyyy/mm/dd"
        t = WriteOnlyCell(ws, value=r[10])
        t.number_format = "yyyy/mm/dd hh:mm:ss"
        r[9], r[10] = d, t
        ws.append(r)
    wb.save(path)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    os.makedirs(out, exist_ok=True)
    write_csv(os.path.join(out, "bench.csv"), n)
    write_big5_csv(os.path.join(out, "bench.csv"), os.path.join(out, "bench-big5.csv"))
    write_xlsx(os.path.join(out, "bench.xlsx"), n)
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: no bench.xls written", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "bench.xlsx")
        write_xlsx(src, min(n, 65535))
        subprocess.run([soffice, "--headless", "--norestore",
                        "-env:UserInstallation=file://" + os.path.join(tmp, "profile"),
                        "--convert-to", "xls:MS Excel 97", "--outdir", out, src],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
