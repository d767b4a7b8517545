Hello Sysop,

this is an automatic note from the echomail checker of this node.
Your node sent us an echomail message that breaks the rules of its
echo.  We passed it on, but something on its way to us is set up
wrongly: at the author's node, at a node in between, or at yours.

     Area: &area.
   Author: &from.
   Origin: &origin.
       To: &to.
  Subject: &subject.
     Date: &date.
    Flags: &flags.

It was found to have these problems:

&why.
Most of these problems come from a tosser, an editor or a gateway that
is set up wrongly.  The control lines show the way the message took:

&routing.
If the message came to you from a link of yours, please pass this note
on to its sysop.  Thanks for your help in keeping the echoes clean &&
readable.

&SysOp.
